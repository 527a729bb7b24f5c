// sonrel.exe under wine, on a display of its own, into the private sound server: started with a
// list, a region and --play it plays them round and round exactly, shows what it plays, stops at
// a click of its Play/Stop button and ends with code 0 when its window is closed; files in other
// formats it plays as their tones. Both programs carry the icon.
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

// The sizes of the icon a program's resource MAINICON holds, as its icon directory lists them.
std::vector<int> IconSizes(const std::string& program) {
    const HMODULE module = ::LoadLibraryExW(
        Wide(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        throw std::runtime_error("cannot read the resources of " + program);
    std::vector<int> sizes;
    if (const HRSRC found = ::FindResourceW(module, L"MAINICON", RT_GROUP_ICON)) {
        const auto* directory =
            static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
        const WORD count = directory[4] | directory[5] << 8;
        constexpr int HeaderBytes = 6, EntryBytes = 14;
        for (int entry = 0; entry < count; ++entry) {
            const BYTE width = directory[HeaderBytes + entry * EntryBytes];
            sizes.push_back(width == 0 ? 256 : width);
        }
    }
    ::FreeLibrary(module);
    return sizes;
}

// Both programs carry the icon, for Explorer's lists up to its large views and for the window.
TEST(Programs, CarryTheIconFrom16To256Pixels) {
    for (const char* program : {SONREL_WINDOW_BINARY, SONREL_HEADLESS_BINARY})
        EXPECT_EQ(IconSizes(program), (std::vector<int>{16, 24, 32, 48, 64, 256})) << program;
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
