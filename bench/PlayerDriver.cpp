// The player as a user meets it, under the benchmark's control: starts the way the program does,
// says when its window is on screen, appends the entries named on its command line, then clicks
// Play/Stop on command. Commands on standard input: "click", "quit".
#include "app/Icon.h"
#include "app/MessageBoxes.h"
#include "app/Unit1.h"
#include "bench/QtDriverSupport.h"
#include "platform/sound/PulseSink.h"
#include "platform/sound/WaveSink.h"

#include <vector>

int main(int argc, char** argv) {
    using namespace sonrel;
    using namespace sonrel::bench;
    const std::vector<std::string> entries(argv + 1, argv + argc);
    // Qt sees the program's name only, as it does in the player.
    int qtArgc = 1;
    FirstExposeApplication application(qtArgc, argv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    QApplication::setWindowIcon(ApplicationIcon());
    const ScopedWaveSinkFactory soundServer(&MakePulseSink);
    TForm1 form;

    CommandReader commands([&form](const std::string& line) {
        if (line == "click") {
            const std::int64_t beforeNs = NowNs();
            form.Button1->click();
            const std::int64_t afterNs = NowNs();
            Say("clicked " + std::to_string(beforeNs) + " " + std::to_string(afterNs) + " " +
                form.Button1->text().toStdString());
        } else if (line == "quit") {
            QCoreApplication::quit();
        }
    });
    application.Watch(&form, [&form, &entries, &commands](std::int64_t shownNs) {
        for (const std::string& entry : entries)
            form.Append(entry);
        Say("shown " + std::to_string(shownNs) + " " + std::to_string(form.width()) + " " +
            std::to_string(form.height()));
        commands.Listen();
    });
    form.show();
    return QApplication::exec();
}
