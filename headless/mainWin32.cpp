// sonrel-headless on Windows: the command line of Linux; the remote is not built here.
#include "headless/HeadlessPlayer.h"

#include <iostream>

int main(int argc, char* argv[]) {
    sonrel::CommandLine line;
    line.headless = true;
    if (const auto exitCode =
            sonrel::ReadCommandLine({argv + 1, argv + argc}, line, std::cout, std::cerr))
        return *exitCode;
    if (line.remote.Given()) {
        std::cerr << "sonrel: --remote is not available on Windows" << std::endl;
        return 2;
    }
    return sonrel::RunHeadless(line);
}
