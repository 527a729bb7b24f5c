/*
 * Runs a file dialog that keeps its name, size and view from one use to the next. Each Execute
 * makes a new QFileDialog through Create, fills it from the fields, and stores the results back
 * before deleting it.
 */
#include "app/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace sonrel {

namespace {

// "Description|pattern|..." as the dialog's "Description (pattern)" entries.
QStringList NameFilters(const std::string& filter) {
    // "Lists|*.x" gives "Lists (*.x)". A last description without a pattern is dropped, as the
    // loop takes whole pairs only.
    const QStringList parts = QString::fromLocal8Bit(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    return filters;
}

} // namespace

TFileDialog::TFileDialog(QWidget* parent, QFileDialog::AcceptMode mode)
    : QObject(parent), parent_(parent), mode_(mode) {}

QFileDialog* TFileDialog::Create() const {
    auto* dialog = new QFileDialog(parent_);
    dialog->setAcceptMode(mode_);
    dialog->setFileMode(QFileDialog::AnyFile); // neither the file nor its folder need exist
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    // Empty until the first Execute has finished, so the first dialog opens with Qt's defaults.
    if (!viewState_.isEmpty()) {
        dialog->restoreState(viewState_);
        dialog->resize(sizePixels_);
    }
    const QStringList filters = NameFilters(Filter);
    dialog->setNameFilters(filters);
    // FilterIndex counts from 1; a value outside the list leaves Qt's own choice.
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog->selectNameFilter(filters[FilterIndex - 1]);
    dialog->setDefaultSuffix(QString::fromLocal8Bit(DefaultExt));
    if (FileName.empty()) {
        dialog->setDirectory(QDir::currentPath());
        dialog->selectFile(QString());
    } else {
        dialog->selectFile(QFile::decodeName(QByteArray::fromStdString(FileName)));
    }
    return dialog;
}

bool TFileDialog::Execute() {
    dialog_ = Create();
    const bool confirmed =
        dialog_->exec() == QDialog::Accepted && !dialog_->selectedFiles().isEmpty();
    // After a cancel FileName keeps its old value, so the next dialog offers it again.
    if (confirmed)
        FileName = QFile::encodeName(dialog_->selectedFiles().first()).toStdString();
    // Read while the dialog still exists, and after a cancel too.
    viewState_ = dialog_->saveState();
    sizePixels_ = dialog_->size();
    delete dialog_; // a hidden dialog would go on watching its folder
    return confirmed;
}

} // namespace sonrel
