#pragma once
// Answers modal widgets from a timer while the code under test waits in their loops, one scripted
// step each; a modal widget beyond the script is rejected and counted, so no test can hang on it.

#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace sonrel::test {

using ModalStep = std::function<void(QWidget* modal)>;

class ModalAnswers {
public:
    explicit ModalAnswers(std::vector<ModalStep> steps);
    int Answered() const { return answered_; }
    int Unexpected() const { return unexpected_; }

private:
    void Tick();

    static constexpr int MaxInactiveTicks = 100;

    std::vector<ModalStep> steps_;
    int answered_ = 0;
    int inactiveTicks_ = 0;
    int unexpected_ = 0;
    QTimer timer_;
};

struct BoxSeen {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// A step that records the message box it finds in seen and presses its OK button.
ModalStep PressOk(BoxSeen& seen);

// A step that types name into a file dialog, notes the name it offered first, and confirms.
ModalStep TypeAndConfirm(const std::string& name, QString& offered);
ModalStep TypeAndConfirm(const std::string& name);
ModalStep Cancel();

} // namespace sonrel::test
