// sonrel.exe under wine, on a display of its own, into the private sound server: started with a
// list, a region and --play it plays them round and round exactly, shows what it plays, stops at
// a click of its Play/Stop button and ends with code 0 when its window is closed; files in other
// formats it plays as their tones; its folder list draws the shell's folder glyphs, and a
// double-click on a row of its browser takes the file or folder that row shows. Both programs
// carry the icon.
#include "app-win32/ControlIds.h"
#include "platform/files/Utf16.h"
#include "tests/e2e/WinePrograms.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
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

// The program with its main window, taken once shown: the window exists before its controls
// are made and its lists filled, and is shown only after.
class Window {
public:
    explicit Window(const std::vector<std::string>& args)
        : program_(SONREL_WINDOW_BINARY, args, desktop_.Startup(), false) {
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             window_ == nullptr && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(50ms)) {
            const HWND found = ::FindWindowW(MainWindowClass, nullptr);
            if (found != nullptr && ::IsWindowVisible(found))
                window_ = found;
        }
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

// At the mixer's 50 %, wine's own mixer scales what the window plays.
TEST(Window, StartsAtTheVolumeItsCommandLineGives) {
    const TempFolder folder;
    folder.Write("level.wav", CanonicalWav(HeldLevel(44100)));
    MonitorRecorder recorder;
    const Window window({folder / "level.wav", "--volume", "50", "--play"});
    ASSERT_NE(window.Handle(), nullptr) << "no main window appeared";
    EXPECT_TRUE(WaitUntilHeardAt(recorder, 0x2000 / 65535.0, 1.5));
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

// The pixels of a window as the screen shows it, row by row.
class ScreenShot {
public:
    explicit ScreenShot(HWND window) {
        ::GetClientRect(window, &bounds_);
        ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&bounds_), 2);
        const HDC screen = ::GetDC(nullptr);
        const HDC memory = ::CreateCompatibleDC(screen);
        const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, Width(), Height());
        const HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, Width(), Height(), screen, bounds_.left, bounds_.top, SRCCOPY);
        ::SelectObject(memory, old);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = Width();
        info.bmiHeader.biHeight = -Height(); // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        pixels_.resize(static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()));
        ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(Height()), pixels_.data(), &info,
                    DIB_RGB_COLORS);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
    }

    int Width() const { return bounds_.right - bounds_.left; }
    int Height() const { return bounds_.bottom - bounds_.top; }
    DWORD At(int x, int y) const { return pixels_[static_cast<std::size_t>(y * Width() + x)]; }
    // The first column from the left in rows top to bottom where something but the colour at the
    // right end is drawn; -1 when nothing is.
    int FirstDrawnColumn(int top, int bottom) const {
        for (int x = 0; x < Width(); ++x)
            for (int y = top; y < bottom; ++y)
                if (At(x, y) != At(Width() - 1, y))
                    return x;
        return -1;
    }

private:
    RECT bounds_{};
    std::vector<DWORD> pixels_;
};

// The folder list names each folder of the path and below as it is called, and draws the shell's
// folder glyph before it, one step further in at each level, as the Linux window does.
TEST(Window, FolderListDrawsAGlyphBeforeEachNameSteppedInByItsDepth) {
    const TempFolder folder;
    ::CreateDirectoryW(Wide(folder / "inner").c_str(), nullptr);
    wchar_t current[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, current);
    ::SetCurrentDirectoryW(Wide(folder.Path()).c_str());
    const Window window({});
    ::SetCurrentDirectoryW(current);
    ASSERT_NE(window.Handle(), nullptr) << "no main window appeared";
    // The window is found as soon as it is made, before its lists are filled.
    HWND folders = nullptr;
    int rows = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         rows < 3 && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
        folders = window.Control(IdDirectoryListBox1);
        rows = static_cast<int>(::SendMessageW(folders, LB_GETCOUNT, 0, 0));
    }
    ASSERT_GE(rows, 3);
    wchar_t name[MAX_PATH] = {};
    ::SendMessageW(folders, LB_GETTEXT, static_cast<WPARAM>(rows - 1),
                   reinterpret_cast<LPARAM>(name));
    EXPECT_STREQ(name, L"inner");
    const auto rowHeight = static_cast<int>(::SendMessageW(folders, LB_GETITEMHEIGHT, 0, 0));
    // Drawn a moment after the window shows.
    std::optional<ScreenShot> shot;
    int firstRow = -1;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         firstRow < 0 && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
        shot.emplace(folders);
        firstRow = shot->FirstDrawnColumn(0, rowHeight);
    }
    ASSERT_GE(firstRow, 0) << "nothing drawn in the first row";
    for (int row = 1; row < 3; ++row) {
        EXPECT_EQ(shot->FirstDrawnColumn(row * rowHeight, (row + 1) * rowHeight),
                  firstRow + row * 8)
            << "row " << row;
    }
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
