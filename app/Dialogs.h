#pragma once
// The list-file dialogs: modal file dialogs that remember the name last confirmed in them.

#include "form/Form.h"

#include <QByteArray>
#include <QFileDialog>
#include <QPointer>
#include <QSize>
#include <string>

namespace sonrel {

// Owned by the window given as parent. The dialog widget exists only while Execute() shows it, so
// a closed dialog costs nothing: no widget tree and no watcher on the folder it last showed.
class TFileDialog : public QObject {
public:
    // Appended after a dot to a name typed without an extension.
    std::string DefaultExt = ListFileExtension;
    // "Description|pattern" pairs, all separated by "|".
    std::string Filter = ListFileFilter;
    int FilterIndex = 1; // counted from 1
    // The full name chosen; offered again the next time the dialog is shown.
    std::string FileName;

    // Shows the dialog modally; true when the user confirmed a name, which FileName then holds.
    bool Execute();
    // The dialog widget while Execute() shows it, so that tests can fill it in; null otherwise.
    QFileDialog* Dialog() const { return dialog_; }

protected:
    TFileDialog(QWidget* parent, QFileDialog::AcceptMode mode);

private:
    QFileDialog* Create() const;

    QWidget* parent_;
    QFileDialog::AcceptMode mode_;
    QPointer<QFileDialog> dialog_;
    // What the user arranged in the last dialog shown (view, sizes, history), for the next one.
    QByteArray viewState_;
    QSize sizePixels_;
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
