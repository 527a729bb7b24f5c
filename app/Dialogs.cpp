#include "app/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace sonrel {

namespace {

// "Description|pattern|..." as the dialog's "Description (pattern)" entries.
QStringList NameFilters(const std::string& filter) {
    const QStringList parts = QString::fromLocal8Bit(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    return filters;
}

} // namespace

TFileDialog::TFileDialog(QWidget* parent, QFileDialog::AcceptMode mode)
    : QObject(parent), dialog_(new QFileDialog(parent)) {
    dialog_->setAcceptMode(mode);
    dialog_->setFileMode(QFileDialog::AnyFile); // neither the file nor its folder need exist
    dialog_->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
}

bool TFileDialog::Execute() {
    const QStringList filters = NameFilters(Filter);
    dialog_->setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog_->selectNameFilter(filters[FilterIndex - 1]);
    dialog_->setDefaultSuffix(QString::fromLocal8Bit(DefaultExt));
    if (FileName.empty()) {
        dialog_->setDirectory(QDir::currentPath());
        dialog_->selectFile(QString());
    } else {
        dialog_->selectFile(QFile::decodeName(QByteArray::fromStdString(FileName)));
    }
    if (dialog_->exec() != QDialog::Accepted || dialog_->selectedFiles().isEmpty())
        return false;
    FileName = QFile::encodeName(dialog_->selectedFiles().first()).toStdString();
    return true;
}

} // namespace sonrel
