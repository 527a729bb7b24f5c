// The program: shows the main window, runs the message loop, ends with exit code 0.
#include "app/Icon.h"
#include "app/MessageBoxes.h"
#include "app/Mpris.h"
#include "app/Unit1.h"

#include <QApplication>

int main() {
    // The command line is not read: Qt sees the program's name only.
    int argc = 1;
    char name[] = "sonrel";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(sonrel::ApplicationTitle));
    QApplication::setWindowIcon(sonrel::ApplicationIcon());
    sonrel::TForm1 form;
    const sonrel::Mpris mediaControls(form, QDBusConnection::sessionBus());
    form.show();
    QApplication::exec();
    return 0;
}
