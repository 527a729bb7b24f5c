// sonrel.exe under wine, on a display of its own, into the private sound server: started with a
// list, a region and --play it plays them round and round exactly, shows what it plays, stops at
// a click of its Play/Stop button and ends with code 0 when its window is closed; files in other
// formats it plays as their tones.
#include "app-win32/ControlIds.h"
#include "tests/e2e/WinePrograms.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

// Asked of the window itself: GetWindowText does not ask a control of another process.
std::wstring Text(HWND window) {
    wchar_t text[512] = {};
    const LRESULT length = ::SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return {text, static_cast<std::size_t>(length)};
}

// The program with its main window.
class Window {
public:
    explicit Window(const std::vector<std::string>& args)
        : program_(SONREL_WINDOW_BINARY, args, desktop_.Startup(), false) {
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             window_ == nullptr && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(50ms))
            window_ = ::FindWindowW(MainWindowClass, nullptr);
    }

    HWND Handle() const { return window_; }
    HWND Control(int id) const { return ::GetDlgItem(window_, id); }
    DWORD ExitCode() const { return program_.ExitCode(); }

private:
    OwnDesktop desktop_;
    StartedProgram program_; // ended before its desktop is closed
    HWND window_ = nullptr;
};

TEST(Window, PlaysAListAndARegionRoundAndRoundExactlyStopsAtAClickAndEndsWhenClosed) {
    const TempFolder folder;
    const ListAndRegion files(folder);

    MonitorRecorder recorder;
    const Window window({files.list, files.region, "--play"});
    ASSERT_NE(window.Handle(), nullptr) << "no main window appeared";
    EXPECT_EQ(Text(window.Handle()), L"Sonrel " SONREL_VERSION " - 44100 16 bit STEREO");

    ExpectTwoRoundsHeard(recorder, files.round);

    EXPECT_EQ(Text(window.Control(IdEdit5)), L"3");
    EXPECT_EQ(Text(window.Control(IdButton1)), L"Stop");
    ::SendMessageW(window.Control(IdButton1), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(window.Control(IdButton1)), L"Play");
    ::PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window.ExitCode(), 0u);
}

TEST(Window, PlaysConvertedFilesRoundAndRoundAsTheirTones) {
    const TempFolder folder;
    const ConvertedTones files(folder);
    std::vector<std::string> args = files.paths;
    args.push_back("--play");

    MonitorRecorder recorder;
    const Window window(args);
    ASSERT_NE(window.Handle(), nullptr) << "no main window appeared";
    ExpectTwoRoundsOfTones(recorder, files);
    EXPECT_EQ(Text(window.Control(IdEdit5)), L"4");
}

} // namespace
} // namespace sonrel::test
