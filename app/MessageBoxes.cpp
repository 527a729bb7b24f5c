/*
 * Shows modal message boxes through one helper, and turns exceptions that leave an action into the
 * error box.
 */
#include "app/MessageBoxes.h"

#include <QMessageBox>
#include <exception>

namespace sonrel {

namespace {

void ShowBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QString::fromUtf8(ApplicationTitle), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText); // paths may hold "<" and must show as typed
    box.exec();
}

} // namespace

void ShowMessage(const QString& text) {
    // QString::replace edits in place, so the CRs are swapped in a copy.
    QString lines = text;
    ShowBox(QMessageBox::NoIcon, lines.replace(QLatin1Char('\r'), QLatin1Char('\n')));
}

void ShowErrorBox(const std::string& message) {
    ShowBox(QMessageBox::Critical, QString::fromLocal8Bit(ErrorBoxText(message)));
}

void RunGuarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        // The error stops here, so callers carry on normally afterwards.
        ShowErrorBox(error.what());
    }
}

} // namespace sonrel
