// sonrel-headless.exe under wine, into the private sound server: it plays a list of WAVs and a
// region round and round exactly, and files in other formats as their tones, prints a line as each
// entry starts, and takes keys from its console (which wine makes only where it has a display).
#include "tests/e2e/WinePrograms.h"
#include "tests/support/HeardUnderWine.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

// A console of the test's own, on a desktop of its own, which the player it starts shares. Wine
// makes a console that takes input only where it has a display.
class SharedConsole {
public:
    SharedConsole() {
        ::FreeConsole();
        if (!::AllocConsole()) {
            error_ = ::GetLastError();
            return;
        }
        // Wine's console host may answer a moment after the console is made.
        for (int tries = 0; tries < 100 && !usable_; ++tries) {
            if (input_ != INVALID_HANDLE_VALUE)
                ::CloseHandle(input_);
            SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            input_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);
            DWORD mode = 0;
            usable_ = input_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(input_, &mode);
            if (!usable_) {
                error_ = ::GetLastError();
                ::Sleep(50);
            }
        }
    }
    ~SharedConsole() {
        if (input_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(input_);
        ::FreeConsole();
    }
    SharedConsole(const SharedConsole&) = delete;
    SharedConsole& operator=(const SharedConsole&) = delete;

    bool Usable() const { return usable_; }
    DWORD Error() const { return error_; }
    HANDLE Input() const { return input_; }

    void Press(WORD key, wchar_t character) {
        INPUT_RECORD records[2]{};
        for (int i = 0; i < 2; ++i) {
            records[i].EventType = KEY_EVENT;
            records[i].Event.KeyEvent.bKeyDown = i == 0;
            records[i].Event.KeyEvent.wRepeatCount = 1;
            records[i].Event.KeyEvent.wVirtualKeyCode = key;
            records[i].Event.KeyEvent.uChar.UnicodeChar = character;
        }
        DWORD written = 0;
        ASSERT_TRUE(::WriteConsoleInputW(input_, records, 2, &written));
    }

private:
    OwnDesktop desktop_;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    bool usable_ = false;
    DWORD error_ = 0;
};

// The player with its lines going to a file; input from the console given, else the test's own.
class Headless {
public:
    Headless(const std::vector<std::string>& args, const std::string& outputPath,
             HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE))
        : outputPath_(outputPath), output_(OpenOutput(outputPath)),
          program_(SONREL_HEADLESS_BINARY, args, Startup(input, output_), true) {}
    ~Headless() { ::CloseHandle(output_); }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    std::string Output() const { return ReadBytes(outputPath_); }
    // Until the output holds the text this many times.
    bool WaitForOutput(const std::string& text, int times = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string output = Output();
            int found = 0;
            for (auto at = output.find(text); at != std::string::npos;
                 at = output.find(text, at + 1))
                ++found;
            if (found >= times)
                return true;
            ::Sleep(20);
        }
        return false;
    }
    DWORD ExitCode() const { return program_.ExitCode(); }

private:
    static HANDLE OpenOutput(const std::string& path) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        return ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static STARTUPINFOW Startup(HANDLE input, HANDLE output) {
        STARTUPINFOW startup{};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = output;
        return startup;
    }

    std::string outputPath_;
    HANDLE output_;
    StartedProgram program_;
};

TEST(Headless, PlaysAListAndARegionRoundAndRoundExactly) {
    const TempFolder folder;
    const ListAndRegion files(folder);

    MonitorRecorder recorder;
    const Headless player({files.list, files.region}, folder.Path() + "\\out.txt");
    ExpectTwoRoundsHeard(recorder, files.round);

    const std::string output = player.Output();
    EXPECT_NE(output.find("2/3  250000 bytes"), std::string::npos) << output;
    EXPECT_NE(output.find("3/3  200000 bytes"), std::string::npos) << output;
    EXPECT_EQ(output.find("sonrel:"), std::string::npos) << output;
}

TEST(Headless, PlaysConvertedFilesRoundAndRoundAsTheirTones) {
    const TempFolder folder;
    const ConvertedTones files(folder);

    MonitorRecorder recorder;
    const Headless player(files.paths, folder.Path() + "\\out.txt");
    ExpectTwoRoundsOfTones(recorder, files);

    const std::string output = player.Output();
    for (const char* line : {"2/4  176400 bytes (1.0 s)  48000 Hz 24-bit stereo  ",
                             "3/4  176400 bytes (1.0 s)  96000 Hz 32-bit float stereo  ",
                             "4/4  176400 bytes (1.0 s)  22050 Hz 16-bit mono  "})
        EXPECT_NE(output.find(line), std::string::npos) << line << " in:\n" << output;
    EXPECT_EQ(output.find("sonrel:"), std::string::npos) << output;
}

// At the mixer's 50 %, wine's own mixer scales what the player plays.
TEST(Headless, StartsAtTheVolumeItsCommandLineGives) {
    const TempFolder folder;
    folder.Write("level.wav", CanonicalWav(HeldLevel(44100)));
    MonitorRecorder recorder;
    const Headless player({folder / "level.wav", "--volume", "50"}, folder.Path() + "\\out.txt");
    EXPECT_TRUE(WaitUntilHeardAt(recorder, 0x2000 / 65535.0, 1.5)) << player.Output();
}

// The console's events (Ctrl+C, Ctrl+Break, its closing) are not tried: under wine,
// GenerateConsoleCtrlEvent fails with an invalid handle.
TEST(HeadlessOnAConsole, SpaceStopsAndPlaysAndQEndsItWithCodeZero) {
    SharedConsole console;
    if (!console.Usable())
        GTEST_SKIP() << "no console that takes input (error " << console.Error()
                     << "): wine makes one only where it has a display";
    const TempFolder folder;
    const std::string wav = folder.Write("a.wav", CanonicalWav(Samples(400000, 1)));
    const Headless player({wav}, folder.Path() + "\\out.txt", console.Input());
    const std::string playing = "1/1  400000 bytes";
    ASSERT_TRUE(player.WaitForOutput(playing)) << player.Output();

    console.Press(VK_SPACE, L' ');
    ASSERT_TRUE(player.WaitForOutput("stopped")) << player.Output();
    console.Press(VK_SPACE, L' ');
    ASSERT_TRUE(player.WaitForOutput(playing, 2)) << player.Output();
    console.Press('Q', L'q');
    EXPECT_EQ(player.ExitCode(), 0u) << player.Output();
    EXPECT_EQ(player.Output().find("sonrel:"), std::string::npos) << player.Output();
}

} // namespace
} // namespace sonrel::test
