#pragma once
// The list-file dialogs: modal file dialogs that remember the name last confirmed in them.

#include <QFileDialog>
#include <string>

namespace sonrel {

// Owned by the window given as parent, like the dialog widget it shows.
class TFileDialog : public QObject {
public:
    // Appended after a dot to a name typed without an extension.
    std::string DefaultExt = "lst";
    // "Description|pattern" pairs, all separated by "|".
    std::string Filter = "LST (Wave List File)|*.lst";
    int FilterIndex = 1; // counted from 1
    // The full name chosen; offered again the next time the dialog is shown.
    std::string FileName;

    // Shows the dialog modally; true when the user confirmed a name, which FileName then holds.
    bool Execute();
    // The dialog widget, so that tests can fill it in while it runs.
    QFileDialog* Dialog() const { return dialog_; }

protected:
    TFileDialog(QWidget* parent, QFileDialog::AcceptMode mode);

private:
    QFileDialog* dialog_;
};

class TOpenDialog : public TFileDialog {
public:
    explicit TOpenDialog(QWidget* parent) : TFileDialog(parent, QFileDialog::AcceptOpen) {}
};

class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(QWidget* parent) : TFileDialog(parent, QFileDialog::AcceptSave) {}
};

} // namespace sonrel
