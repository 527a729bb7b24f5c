// sonrel-headless: the player with no window, for machines nobody sits at. It links Qt Core only.
#include "headless/HeadlessPlayer.h"
#include "platform/console/LineWriter.h"
#include "platform/sound/WaveSink.h"

#include <QCoreApplication>
#include <iostream>

int main(int argc, char* argv[]) {
    sonrel::CommandLine line;
    line.headless = true;
    if (const auto exitCode =
            sonrel::ReadCommandLine({argv + 1, argv + argc}, line, std::cout, std::cerr))
        return *exitCode;
    // From here on no line to a full pipe holds up the sound.
    const sonrel::ScopedStandardLines lines;
    const sonrel::ScopedWaveSinkFactory output(line.sink);
    // Qt sees the program's name only, so no file name is taken for one of its options.
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    return sonrel::RunHeadless(line);
}
