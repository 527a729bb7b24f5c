/*
 * Runs scripted answers from a repeating timer, which keeps firing inside the nested event loop of
 * a modal widget and so reaches it while the code under test is blocked. Each tick answers at most
 * one widget, taking the steps in order. The factories below build those steps as closures that
 * close the widget they are given.
 */
#include "tests/app/ModalAnswers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace sonrel::test {

ModalAnswers::ModalAnswers(std::vector<ModalStep> steps) : steps_(std::move(steps)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
}

void ModalAnswers::Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible())
        return;
    // A user answers the window that has the focus; a file dialog's name field acts on what is
    // typed into it only then. A window that never becomes active is answered all the same.
    if (!modal->isActiveWindow() && ++inactiveTicks_ < MaxInactiveTicks) {
        modal->activateWindow();
        return;
    }
    inactiveTicks_ = 0;
    if (static_cast<std::size_t>(answered_) < steps_.size()) {
        // The index advances before the step's body runs, so Answered() counts steps begun.
        steps_[static_cast<std::size_t>(answered_++)](modal);
        return;
    }
    ++unexpected_;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

ModalStep PressOk(BoxSeen& seen) {
    return [&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            modal->close();
            return;
        }
        // Recorded before the click, which ends the box.
        seen = {true, box->windowTitle(), box->text(), box->icon()};
        box->button(QMessageBox::Ok)->click();
    };
}

ModalStep TypeAndConfirm(const std::string& name, QString& offered) {
    return [name, &offered](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        // This is the object name Qt gives the name field of its own file dialog; a native dialog
        // has no such child.
        auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (dialog == nullptr || edit == nullptr) {
            ADD_FAILURE() << "a file dialog was expected";
            modal->close();
            return;
        }
        offered = edit->text();
        edit->setText(QFile::decodeName(QByteArray::fromStdString(name)));
        // Called through QDialog because QFileDialog declares its accept() protected.
        dialog->accept();
    };
}

ModalStep TypeAndConfirm(const std::string& name) {
    // The inner step keeps only a reference to the string, so the closure shares ownership to keep
    // it alive.
    auto offered = std::make_shared<QString>();
    return [step = TypeAndConfirm(name, *offered), offered](QWidget* modal) { step(modal); };
}

ModalStep Cancel() {
    return [](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    };
}

} // namespace sonrel::test
