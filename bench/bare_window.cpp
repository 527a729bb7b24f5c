// The anchor for start-up time and memory: a bare Qt window of the player's size, started and
// shown the way the player is, and nothing else.
#include "bench/QtDriverSupport.h"

#include <cstdlib>

int main(int argc, char** argv) {
    using namespace sonrel::bench;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    int qtArgc = 1;
    FirstExposeApplication application(qtArgc, argv);
    QWidget window;
    window.setFixedSize(width, height);
    const CommandReader commands([](const std::string& line) {
        if (line == "quit")
            QCoreApplication::quit();
    });
    application.Watch(&window,
                      [](std::int64_t shownNs) { Say("shown " + std::to_string(shownNs)); });
    window.show();
    return QApplication::exec();
}
