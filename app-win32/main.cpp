// sonrel.exe: reads the command line as the Linux window does, then shows the main window with the
// files it names and runs the message loop; ends with exit code 0. Without a window there is
// sonrel-headless.exe, and the system's own output is the only one.
#include "app-win32/Unit1.h"
#include "cli/CommandLine.h"
#include "platform/files/Utf16.h"

#include <cstdio>
#include <iostream>
#include <shellapi.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A GUI program started from a console gets no standard handles: --version and the lines on
// standard error go to the console it was started from, when there is one.
void UseParentConsole() {
    if (::GetStdHandle(STD_OUTPUT_HANDLE) != nullptr || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
}

// The arguments as UTF-8, whatever the system's code page.
std::vector<std::string> Arguments() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(sonrel::Utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

} // namespace

int main() {
    UseParentConsole();
    sonrel::CommandLine line;
    if (const auto exitCode = sonrel::ReadCommandLine(Arguments(), line, std::cout, std::cerr))
        return *exitCode;
    if (line.headless || line.remote.Given()) {
        std::cerr << "sonrel: on Windows, --headless and --remote are not available; "
                     "sonrel-headless.exe plays without a window"
                  << std::endl;
        return 2;
    }
    try {
        sonrel::TForm1 form;
        form.SetVolume(line.volume);
        sonrel::TakeFiles(form, line.files, std::cerr);
        return form.Run(line.play);
    } catch (const std::runtime_error& error) {
        std::cerr << "sonrel: " << error.what() << std::endl;
        return 1;
    }
}
