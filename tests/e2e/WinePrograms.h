#pragma once
// The Windows programs under wine in their tests: started and ended, what they play (a list of two
// WAVs and a region of a third), and two rounds of it heard through the recording of the private
// sound server.

#include "tests/support/HeardUnderWine.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFiles.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>
#include <windows.h>

namespace sonrel::test {

inline std::wstring Wide(const std::string& text) {
    return FileSystemPath(text).wstring();
}

// A program started with these arguments, ended by force if the test leaves it running.
class StartedProgram {
public:
    StartedProgram(const std::string& program, const std::vector<std::string>& args,
                   STARTUPINFOW startup, bool inheritHandles) {
        std::wstring line = L"\"" + Wide(program) + L"\"";
        for (const std::string& arg : args)
            line += L" \"" + Wide(arg) + L"\"";
        startup.cb = sizeof(startup);
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                              nullptr, &startup, &process_))
            throw std::runtime_error("cannot start " + program);
    }
    ~StartedProgram() {
        ::TerminateProcess(process_.hProcess, 1);
        ::WaitForSingleObject(process_.hProcess, 10000);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // The exit code once the program has ended, or STILL_ACTIVE when it has not in 20 seconds.
    DWORD ExitCode() const {
        ::WaitForSingleObject(process_.hProcess, 20000);
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION process_{};
};

// A desktop of the test's own, made on its display: the default one may still be the one wine
// made for the tests before, which had none, and takes no window ("Invalid window handle") and
// makes no console that takes input. The test's thread looks for windows there, and a console it
// makes is made there.
class OwnDesktop {
public:
    static constexpr wchar_t Name[] = L"sonrel-e2e";
    OwnDesktop() : desktop_(::CreateDesktopW(Name, nullptr, nullptr, 0, GENERIC_ALL, nullptr)) {
        if (desktop_ == nullptr || !::SetThreadDesktop(desktop_))
            throw std::runtime_error("cannot make a desktop of the test's own");
    }
    ~OwnDesktop() { ::CloseDesktop(desktop_); }
    OwnDesktop(const OwnDesktop&) = delete;
    OwnDesktop& operator=(const OwnDesktop&) = delete;

    STARTUPINFOW Startup() {
        STARTUPINFOW startup{};
        startup.lpDesktop = name_.data();
        return startup;
    }

private:
    HDESK desktop_;
    std::wstring name_ = Name;
};

struct ListAndRegion {
    explicit ListAndRegion(const TempFolder& folder) {
        const std::string a = Samples(100004, 1), b = Samples(250000, 2), c = Samples(400000, 3);
        folder.Write("a.wav", CanonicalWav(a));
        folder.Write("b.wav", CanonicalWav(b));
        folder.Write("c.wav", CanonicalWav(c));
        region = folder.Write("r.reg", "c.wav\r\n100000\r\n200000\r\n");
        list = folder.Write("l.lst", "a.wav\r\nb.wav\r\n");
        round = a + b + c.substr(100000, 200000);
    }

    std::string list;
    std::string region;
    std::string round; // a, b, then the region's bytes of c
};

// Two rounds heard in order from the round's first byte, the silence wine put in counted and
// printed.
inline void ExpectTwoRoundsHeard(const MonitorRecorder& recorder, const std::string& round) {
    const Heard heard = WaitUntilHeard(recorder, round + round, std::chrono::seconds(60));
    EXPECT_TRUE(heard.complete) << "of two rounds, " << heard.matchedBytes
                                << " bytes were heard in order"
                                << (heard.faulty ? ", then other sound" : "");
    std::printf("heard %zu bytes of the rounds in order; wine put in %zu frames of silence (%.1f "
                "ms)\n",
                heard.matchedBytes, heard.insertedFrames, HeardMilliseconds(heard.insertedFrames));
}

} // namespace sonrel::test
