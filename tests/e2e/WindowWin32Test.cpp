// sonrel.exe under wine, on a display of its own, into the private sound server: started with a
// list, a region and --play it plays them round and round exactly, shows what it plays, stops at
// a click of its Play/Stop button and ends with code 0 when its window is closed; a double-click
// on a row of its browser takes the file or folder that row shows.
#include "app-win32/ControlIds.h"
#include "platform/files/Utf16.h"
#include "tests/e2e/WinePrograms.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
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

std::wstring RowText(HWND list, int row) {
    wchar_t text[512] = {};
    const LRESULT length =
        ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text));
    return length == LB_ERR ? std::wstring() : std::wstring(text, static_cast<std::size_t>(length));
}

int Rows(HWND list) {
    return static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
}

int SelectedRow(HWND list) {
    return static_cast<int>(::SendMessageW(list, LB_GETCURSEL, 0, 0));
}

// The mouse's double-click on the row, as the list box takes it from the user.
void DoubleClickRow(HWND list, int row) {
    const auto height = static_cast<int>(::SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    const auto top = static_cast<int>(::SendMessageW(list, LB_GETTOPINDEX, 0, 0));
    const LPARAM at = MAKELPARAM(4, (row - top) * height + height / 2);
    for (const UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        ::SendMessageW(list, message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, at);
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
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

// Names that the system's locale sorts otherwise than bytes do: a hyphen, a letter past ASCII.
TEST(Window, EachRowOfTheBrowserDoubleClickedTakesTheFileOrFolderThatRowShows) {
    const TempFolder folder;
    const std::vector<std::string> names = {"zebra", "école", "ab", "a-c"};
    for (const std::string& name : names) {
        folder.Write(name + ".wav", CanonicalWav(Samples(4000, 1)));
        std::filesystem::create_directory(FileSystemPath(folder / name));
    }
    std::unique_ptr<Window> window;
    {
        const ScopedCurrentFolder inFolder(folder.Path()); // the browser starts where it is started
        window = std::make_unique<Window>(std::vector<std::string>{});
    }
    ASSERT_NE(window->Handle(), nullptr) << "no main window appeared";

    const HWND files = window->Control(IdFileListBox1);
    const HWND playlist = window->Control(IdListBox1);
    ASSERT_EQ(Rows(files), static_cast<int>(names.size()));
    for (int row = 0; row < Rows(files); ++row) {
        const std::wstring shown = RowText(files, row);
        DoubleClickRow(files, row);
        ASSERT_EQ(Rows(playlist), row + 1) << "nothing appended for row " << row;
        const std::wstring appended = RowText(playlist, row);
        EXPECT_TRUE(EndsWith(appended, L"\\" + shown))
            << "row " << row << " shows " << Utf8(shown) << "; appended: " << Utf8(appended);
    }

    const HWND folders = window->Control(IdDirectoryListBox1);
    const int opened = SelectedRow(folders);
    ASSERT_EQ(Rows(folders), opened + 1 + static_cast<int>(names.size()));
    for (int row = opened + 1; row < opened + 1 + static_cast<int>(names.size()); ++row) {
        const std::wstring shown = RowText(folders, row);
        DoubleClickRow(folders, row);
        const int now = SelectedRow(folders);
        EXPECT_EQ(RowText(folders, now), shown) << "row " << row << " opened another folder";
        DoubleClickRow(folders, now - 1); // back to the folder above
        ASSERT_EQ(SelectedRow(folders), opened);
    }
    ::PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window->ExitCode(), 0u);
}

} // namespace
} // namespace sonrel::test
