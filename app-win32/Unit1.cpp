/*
 * Builds the main window from the system's own controls and turns their messages into calls on the
 * form, the browser lists and the playlist functions. The constructor makes the window, the
 * controls, the callbacks and last the form, since each step leans on the one before. From then on
 * a message goes from WindowProc through Handle to Command, while the FormView overrides carry
 * text and progress back to the controls. The playlist is held twice, as the rows of ListBox1 and
 * as entries_, and a row number is an index into both, so the two must change together.
 */
#include "app-win32/Unit1.h"

#include "app-win32/ControlIds.h"
#include "platform/files/Utf16.h"
#include "playlist/PlaylistCommands.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <stdexcept>

namespace sonrel {

namespace {

// The size inside the frame and menu, which the control bounds in CreateControls are laid out
// against: the rightmost controls end at 336 + 249 = 585, ten pixels short of the edge.
constexpr int ClientWidthPixels = 595;
constexpr int ClientHeightPixels = 282;
constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU; // fixed size, no min/max
constexpr UINT_PTR PlayRetryTimer = 1;
constexpr int FolderIndentPixels = 8; // each level of the folder list, as the Linux window steps
constexpr int FolderGlyphPixels = 16;
// Taken from the range starting at WM_APP, which the system and its control classes leave to the
// application.
constexpr UINT WM_TRYTOPLAY = WM_APP + 1;

// The buffer has one character more than the reported length, for the terminator. The length may
// be reported too high, so the text is cut to the count really copied; an empty control gives an
// empty string.
std::wstring WindowText(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Setting an edit's text anew repaints it and loses the caret and selection, so an update that
// brings the same text leaves the control alone.
void SetTextIfChanged(HWND control, const std::string& text) {
    const std::wstring shown = Utf16(text);
    if (WindowText(control) != shown)
        ::SetWindowTextW(control, shown.c_str());
}

int SelectedRow(HWND list) {
    const LRESULT row = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
    return row == LB_ERR ? -1 : static_cast<int>(row);
}

// The list's rows anew, for a list box or a combo box.
void FillList(HWND list, UINT reset, UINT add, const std::vector<std::wstring>& rows) {
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(list, reset, 0, 0);
    // Redraw is off while the rows go in, so the list is painted once and not per row. The reset
    // has dropped the selection too; a caller that wants one sets it afterwards.
    for (const std::wstring& row : rows)
        ::SendMessageW(list, add, 0, reinterpret_cast<LPARAM>(row.c_str()));
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
}

// The shell's small folder glyph, open or closed, by the attribute alone: no folder is read for it.
int FolderGlyph(bool open, HIMAGELIST& glyphs) {
    // The call's return value is the image list and info carries the glyph's index in it. On
    // failure the list is null, which DrawFolderRow checks for before it draws.
    SHFILEINFOW info{};
    glyphs = reinterpret_cast<HIMAGELIST>(
        ::SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                         SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES |
                             (open ? SHGFI_OPENICON : 0)));
    return info.iIcon;
}

// A CR in the core's texts starts a new line; the system's boxes want CR LF.
std::wstring BoxText(const std::string& text) {
    // For example, "a", CR, "b" becomes "a", CR, LF, "b". The LF is added without a look at the
    // next character, so the text is expected to end its lines with a bare CR.
    std::wstring lines;
    for (const wchar_t c : Utf16(text)) {
        lines += c;
        if (c == L'\r')
            lines += L'\n';
    }
    return lines;
}

} // namespace

TForm1::TForm1() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The progress bar's class must be registered before CreateControls asks for a control of that
    // class.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour stands in for a brush here when one is added to its number.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
    windowClass.lpszClassName = MainWindowClass;
    ::RegisterClassExW(&windowClass);

    const HMENU menu = CreateMainMenu();
    // The adjustment grows the rectangle outwards, so left and top turn negative and the size is a
    // difference: with a frame 3 wide, -3 to 598 gives 601. The window is then centred in the work
    // area, which leaves out the taskbar.
    RECT outer{0, 0, ClientWidthPixels, ClientHeightPixels};
    ::AdjustWindowRectEx(&outer, WindowStyle, TRUE, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT screen;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
    // The this pointer passed last reaches WindowProc in WM_NCCREATE, so messages are already
    // handled by this object before the call returns. Controls and form_ do not exist at that
    // time.
    window_ = ::CreateWindowExW(0, MainWindowClass, Utf16(WindowCaption(false, false)).c_str(),
                                WindowStyle, screen.left + (screen.right - screen.left - width) / 2,
                                screen.top + (screen.bottom - screen.top - height) / 2, width,
                                height, nullptr, menu, instance, this);
    if (window_ == nullptr)
        throw std::runtime_error("Cannot create the main window: " +
                                 SystemErrorText(::GetLastError()));
    // 8 points at 96 pixels per inch, taken in pixels as laid out.
    font_ = ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    // Both calls store the same system image list in folderGlyphs_; just the index differs. The
    // destructor leaves the list alone because the system owns it.
    closedFolderGlyph_ = FolderGlyph(false, folderGlyphs_);
    openFolderGlyph_ = FolderGlyph(true, folderGlyphs_);
    CreateControls();

    // Stereo at 16 bits takes 4 bytes per sample, so one second of sound is 44100 * 4 = 176400
    // bytes.
    EnhWaveOut1.channels = 2;
    EnhWaveOut1.samples = 44100;
    EnhWaveOut1.SampleBits = 16;
    // The callbacks look form_ up when they run, not when they are set, which lets them be
    // installed before the form is made.
    EnhWaveOut1.OnDone = [this](void*) { Guarded([this] { form_->Playback().BlockDone(); }); };
    // A lost output is shown without a box: playback goes on once it is back.
    EnhWaveOut1.OnOutputChange = [this](void*) { form_->ShowCaption(); };
    drives_.OnChange = [this](bool drivesChanged) { ShowDrives(drivesChanged); };
    folders_.OnChange = [this] {
        // The folder rows are redrawn first; FollowFolder then brings in the drive and file lists,
        // which have OnChange callbacks of their own.
        ShowFolders();
        FollowFolder(drives_, folders_, files_);
    };
    files_.OnChange = [this] { ShowFiles(); };
    // Setting the callbacks raises nothing, so the first contents are shown by hand. The true
    // makes the drive rows be filled and not just the selection moved.
    ShowDrives(true);
    ShowFolders();
    ShowFiles();
    // Last, because the form gets this window as its view and the setters it can call need the
    // controls in place.
    form_ = std::make_unique<Form>(*this, EnhWaveOut1);
}

TForm1::~TForm1() {
    // The form goes while the window and controls it may call still exist. Destroying the window
    // takes its children and menu along, and the font is deleted once no control uses it.
    form_.reset();
    if (window_ != nullptr)
        ::DestroyWindow(window_);
    if (font_ != nullptr)
        ::DeleteObject(font_);
}

// Each popup belongs to the bar once appended, and the bar to the window it is created with, so
// nothing here is destroyed by hand.
HMENU TForm1::CreateMainMenu() const {
    const HMENU file = ::CreatePopupMenu();
    ::AppendMenuW(file, MF_STRING, IdNew1, L"&New");
    ::AppendMenuW(file, MF_STRING, IdOpen1, L"&Open...");
    ::AppendMenuW(file, MF_STRING, IdSaveAs1, L"Save &As...");
    ::AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(file, MF_STRING, IdExit1, L"E&xit");
    const HMENU help = ::CreatePopupMenu();
    ::AppendMenuW(help, MF_STRING, IdAbout1, L"&About...");
    const HMENU bar = ::CreateMenu();
    ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
    return bar;
}

HWND TForm1::CreateControl(const wchar_t* className, const wchar_t* text, DWORD style, int id,
                           RECT bounds) {
    // In bounds, right and bottom hold the width and height, not coordinates: {368, 16, 57, 21}
    // spans 368 to 425 across. For a child window the menu argument carries the control's
    // identifier, which comes back in WM_COMMAND.
    const HWND control = ::CreateWindowExW(
        0, className, text, WS_CHILD | WS_VISIBLE | style, bounds.left, bounds.top, bounds.right,
        bounds.bottom, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
}

// Made in the tab order, which the system takes from the order of creation.
void TForm1::CreateControls() {
    // LBS_NOTIFY makes the list boxes report double-clicks, which Command depends on.
    // LBS_NOINTEGRALHEIGHT keeps their heights as given, where the system would otherwise cut them
    // to whole rows.
    constexpr DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
    // No list or box sorts its rows (LBS_SORT, CBS_SORT): a row's number names the core's entry.
    constexpr DWORD list = WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
    constexpr DWORD edit = WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
    Button1 = CreateControl(L"BUTTON", L"Play", button, IdButton1, {368, 16, 57, 21});
    FileListBox1 = CreateControl(L"LISTBOX", L"", list, IdFileListBox1, {176, 16, 145, 249});
    ::SendMessageW(FileListBox1, LB_SETITEMHEIGHT, 0, 13);
    ListBox1 = CreateControl(L"LISTBOX", L"", list | WS_HSCROLL, IdListBox1, {336, 104, 249, 161});
    ::SendMessageW(ListBox1, LB_SETITEMHEIGHT, 0, 13);
    // The height of 200 includes the dropped list. Closed, the box shows one line, so it does not
    // cover the folder list that starts at 48.
    DriveComboBox1 = CreateControl(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                                   IdDriveComboBox1, {16, 16, 145, 200});
    // The window draws the rows, but LBS_HASSTRINGS keeps their text in the list box. That leaves
    // each row's item data free for the depth and open flag.
    DirectoryListBox1 = CreateControl(L"LISTBOX", L"", list | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS,
                                      IdDirectoryListBox1, {16, 48, 145, 217});
    ::SendMessageW(DirectoryListBox1, LB_SETITEMHEIGHT, 0, 16);
    Edit1 = CreateControl(L"EDIT", L"", edit | ES_READONLY, IdEdit1, {336, 72, 249, 21});
    ProgressBar1 = CreateControl(PROGRESS_CLASSW, L"", 0, IdProgressBar1, {336, 48, 249, 13});
    ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 100);
    Edit3 = CreateControl(L"EDIT", L"", edit, IdEdit3, {520, 16, 65, 21});
    Edit4 = CreateControl(L"EDIT", L"", edit, IdEdit4, {464, 16, 25, 21});
    Edit5 = CreateControl(L"EDIT", L"", edit, IdEdit5, {488, 16, 25, 21});
    Button2 = CreateControl(L"BUTTON", L"<<", button, IdButton2, {336, 16, 25, 21});
    Button3 = CreateControl(L"BUTTON", L">>", button, IdButton3, {432, 16, 25, 21});
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        // Set here because creation is still under way and Handle passes window_ on to the default
        // procedure.
        form->window_ = window;
    }
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, find no pointer stored and
    // get the default treatment.
    if (form == nullptr || form->window_ != window)
        return ::DefWindowProcW(window, msg, wParam, lParam);
    return form->Handle(msg, wParam, lParam);
}

LRESULT TForm1::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_PAINT:
        PaintBevel();
        return 0;
    case WM_DRAWITEM:
        if (wParam != IdDirectoryListBox1)
            break;
        DrawFolderRow(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_TIMER:
        if (wParam == PlayRetryTimer)
            TryToPlay();
        return 0;
    case WM_TRYTOPLAY:
        TryToPlay();
        return 0;
    case WM_CLOSE:
        // The message is not passed on, as the default would destroy the window at once. The loop
        // is ended instead and the destructor destroys the window; Guarded makes sure Quit is
        // reached even when WindowClose throws a std::exception.
        Guarded([this] { form_->Playback().WindowClose(); });
        Quit();
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window_, msg, wParam, lParam);
}

void TForm1::Command(int id, int code) {
    switch (id) {
    case IDOK: // Enter, which the dialog keys hand to the window: opens the folder it is on
        if (::GetFocus() == DirectoryListBox1)
            Guarded([this] { folders_.OpenRow(SelectedRow(DirectoryListBox1)); });
        return;
    case IdButton1:
    case IdButton2:
    case IdButton3:
        if (code != BN_CLICKED)
            return;
        // Must come before the command: a retry still pending would call PlayOrStop on top of what
        // the user just asked for.
        EndWait(); // playback is the user's from now on
        Guarded([this, id] {
            if (id == IdButton1)
                form_->Playback().PlayOrStop();
            else if (id == IdButton2)
                form_->Playback().SeekBack();
            else
                form_->Playback().SeekForward();
        });
        return;
    case IdDriveComboBox1:
        // CB_SETCURSEL sends no CBN_SELCHANGE, so the selection ShowDrives sets does not come back
        // here as a user's pick.
        if (code == CBN_SELCHANGE &&
            drives_.Pick(static_cast<int>(::SendMessageW(DriveComboBox1, CB_GETCURSEL, 0, 0))))
            Guarded([this] { FollowDrive(drives_, folders_); });
        return;
    case IdDirectoryListBox1:
        if (code == LBN_DBLCLK)
            Guarded([this] { folders_.OpenRow(SelectedRow(DirectoryListBox1)); });
        return;
    case IdFileListBox1:
        if (code == LBN_DBLCLK)
            Guarded([this] { Append(files_.FileName(SelectedRow(FileListBox1))); });
        return;
    case IdListBox1:
        if (code == LBN_DBLCLK)
            Guarded([this] { RemoveSelected(*this, form_->State()); });
        return;
    case IdNew1:
        Guarded([this] { ClearPlaylist(*this, form_->State()); });
        return;
    case IdOpen1:
        Guarded([this] { form_->Open(); });
        return;
    case IdSaveAs1:
        Guarded([this] { form_->SaveAs(); });
        return;
    case IdExit1:
        form_->Exit();
        return;
    case IdAbout1:
        form_->About();
        return;
    default:
        return;
    }
}

void TForm1::Guarded(const std::function<void()>& handler) {
    // An exception must not travel through the window procedure into the system's code. The box
    // runs a message loop of its own, so timers and other messages are still handled while it is
    // open.
    try {
        handler();
    } catch (const std::exception& error) {
        ::MessageBoxW(window_, Utf16(ErrorBoxText(error.what())).c_str(),
                      Utf16(ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
    }
}

void TForm1::PaintBevel() {
    PAINTSTRUCT paint;
    // BeginPaint also marks the area as painted; without it the system would keep sending
    // WM_PAINT.
    const HDC dc = ::BeginPaint(window_, &paint);
    // Right and bottom are exclusive, so this is a line one pixel high; the light line below it
    // completes the groove under the menu. The brushes are the system's and are not deleted.
    RECT line{0, 0, ClientWidthPixels, 1};
    ::FillRect(dc, &line, ::GetSysColorBrush(COLOR_BTNSHADOW));
    line = {0, 1, ClientWidthPixels, 2};
    ::FillRect(dc, &line, ::GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    ::EndPaint(window_, &paint);
}

void TForm1::ShowDrives(bool drivesChanged) {
    // With drivesChanged false the rows stay and just the selection moves.
    if (drivesChanged) {
        std::vector<std::wstring> rows;
        for (const std::string& drive : drives_.Drives())
            rows.push_back(Utf16(drive));
        FillList(DriveComboBox1, CB_RESETCONTENT, CB_ADDSTRING, rows);
    }
    ::SendMessageW(DriveComboBox1, CB_SETCURSEL, static_cast<WPARAM>(drives_.Index()), 0);
}

// Each row's depth and whether its folder is open (on the path) go with it, for its drawing.
void TForm1::ShowFolders() {
    std::vector<std::wstring> rows;
    for (const FolderRow& row : folders_.Rows())
        rows.push_back(Utf16(row.name));
    FillList(DirectoryListBox1, LB_RESETCONTENT, LB_ADDSTRING, rows);
    // Item data needs an existing row, so it follows the fill. FillList merely invalidates the
    // box, and the painting comes later, when the data is in place.
    for (std::size_t i = 0; i < folders_.Rows().size(); ++i) {
        // The depth goes in the low word and the open flag in the high word: an open folder at
        // depth 2 is stored as 65536 + 2 = 65538. DrawFolderRow takes it apart the same way.
        const FolderRow& row = folders_.Rows()[i];
        ::SendMessageW(DirectoryListBox1, LB_SETITEMDATA, i,
                       MAKELPARAM(static_cast<WORD>(row.depth), row.open ? 1 : 0));
    }
    ::SendMessageW(DirectoryListBox1, LB_SETCURSEL, static_cast<WPARAM>(folders_.CurrentRow()), 0);
}

// A folder row as the system's lists draw one: the shell's open or closed folder glyph, stepped
// in by the row's depth, and the name.
void TForm1::DrawFolderRow(const DRAWITEMSTRUCT& item) const {
    // An empty list box asks for its focus to be drawn with item -1, which has no text or data to
    // fetch.
    if (item.itemID == static_cast<UINT>(-1))
        return;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    ::FillRect(item.hDC, &item.rcItem,
               ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const LRESULT data = ::SendMessageW(item.hwndItem, LB_GETITEMDATA, item.itemID, 0);
    RECT text = item.rcItem;
    // At depth 2 the glyph starts 2 + 2 * 8 = 18 pixels in, and the name 16 + 3 further, at 37.
    // The name keeps that place when there is no glyph to draw.
    text.left += 2 + LOWORD(data) * FolderIndentPixels;
    if (folderGlyphs_ != nullptr)
        ::ImageList_Draw(folderGlyphs_, HIWORD(data) != 0 ? openFolderGlyph_ : closedFolderGlyph_,
                         item.hDC, text.left,
                         text.top + (text.bottom - text.top - FolderGlyphPixels) / 2,
                         ILD_TRANSPARENT);
    text.left += FolderGlyphPixels + 3;
    // The length leaves out the terminator that LB_GETTEXT also writes; it lands on the string's
    // own closing null.
    std::wstring name(
        static_cast<std::size_t>(::SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0)),
        L'\0');
    ::SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(name.data()));
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    ::DrawTextW(item.hDC, name.c_str(), static_cast<int>(name.size()), &text,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    // Drawn last, as the rectangle inverts the pixels under it and the fill above would wipe it
    // out.
    if ((item.itemState & ODS_FOCUS) != 0)
        ::DrawFocusRect(item.hDC, &item.rcItem);
}

void TForm1::ShowFiles() {
    std::vector<std::wstring> rows;
    for (const std::string& name : files_.Names())
        rows.push_back(Utf16(name));
    // Refilling also clears the selection, so a newly listed folder starts with no file selected.
    FillList(FileListBox1, LB_RESETCONTENT, LB_ADDSTRING, rows);
}

int TForm1::Run(bool play) {
    ::ShowWindow(window_, SW_SHOW);
    ::UpdateWindow(window_);
    // Posted and not called, so that the first try runs from the message loop, with the window
    // already shown.
    if (play)
        ::PostMessageW(window_, WM_TRYTOPLAY, 0, 0);
    MSG message;
    // WM_QUIT gives 0 and an error gives -1; either ends the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Handles Tab, the arrow keys and Enter between the controls. A message it has processed
        // must not be dispatched a second time.
        if (::IsDialogMessageW(window_, &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

void TForm1::TryToPlay() {
    // Setting a timer that is already running under this identifier restarts it, so repeated tries
    // never pile up timers.
    autoplay_.Try();
    if (autoplay_.Waiting())
        ::SetTimer(window_, PlayRetryTimer, PlayWait::RetryIntervalMs, nullptr);
    else
        ::KillTimer(window_, PlayRetryTimer);
}

void TForm1::EndWait() {
    ::KillTimer(window_, PlayRetryTimer);
    autoplay_.EndWait();
}

int TForm1::Count() const {
    return static_cast<int>(entries_.size());
}

std::string TForm1::Entry(int index) const {
    // An index out of range throws std::out_of_range; -1 does too, since it turns into a huge
    // unsigned number.
    return entries_.at(static_cast<std::size_t>(index));
}

void TForm1::AddEntry(const std::string& entry) {
    ::SendMessageW(ListBox1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf16(entry).c_str()));
    // The list box gets the decoded text and this keeps the bytes, which the decoded text need not
    // give back exactly. Unlike Delete and Clear, this does not call Changed, so a caller cannot
    // count on it.
    entries_.push_back(entry);
}

void TForm1::Delete(int index) {
    ::SendMessageW(ListBox1, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    // The index must lie in 0..Count() - 1, as erase does not check it. Deleting row 1 of three
    // moves row 2 to 1 in both copies, and Changed comes after both so that they agree by then.
    entries_.erase(entries_.begin() + index);
    Changed();
}

void TForm1::Clear() {
    ::SendMessageW(ListBox1, LB_RESETCONTENT, 0, 0);
    entries_.clear();
    Changed();
}

int TForm1::SelectedIndex() const {
    return SelectedRow(ListBox1);
}

void TForm1::SetPlayCaption(const std::string& caption) {
    SetTextIfChanged(Button1, caption);
}

void TForm1::SetProgress(int percent) {
    ::SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void TForm1::SetEntryText(const std::string& text) {
    SetTextIfChanged(Edit1, text);
}

void TForm1::SetLengthText(const std::string& text) {
    SetTextIfChanged(Edit3, text);
}

void TForm1::SetNumberText(const std::string& text) {
    SetTextIfChanged(Edit4, text);
}

void TForm1::SetCountText(const std::string& text) {
    SetTextIfChanged(Edit5, text);
}

void TForm1::SetCaption(const std::string& caption) {
    ::SetWindowTextW(window_, Utf16(caption).c_str());
}

std::optional<std::string> TForm1::ChooseListFile(bool save, std::string& fileName) {
    const std::wstring filter = [] {
        // The system wants the parts each ended by a null and the whole by one more: "Lists|*.x"
        // becomes "Lists", null, "*.x", null, null.
        std::wstring pairs = Utf16(ListFileFilter) + L"|";
        for (wchar_t& c : pairs)
            c = c == L'|' ? L'\0' : c;
        return pairs + L'\0';
    }();
    // The dialog structure holds bare pointers, so filter, extension and name must all live until
    // the dialog returns.
    const std::wstring extension = Utf16(ListFileExtension);
    std::wstring name = Utf16(fileName);
    // The buffer carries the remembered name in and the chosen one out. The nulls that pad it also
    // terminate the name offered.
    name.resize(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrDefExt = extension.c_str();
    // No overwrite prompt, and neither the file nor its folder need exist.
    dialog.Flags = OFN_EXPLORER;
    // A cancelled or failed dialog leaves fileName as it was, so the same name is offered next
    // time.
    if (!(save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog)))
        return std::nullopt;
    // Going through c_str() stops at the first null and so drops the padding.
    fileName = Utf8(name.c_str());
    return fileName;
}

std::optional<std::string> TForm1::ChooseListFileToOpen() {
    return ChooseListFile(false, openFileName_);
}

std::optional<std::string> TForm1::ChooseListFileToSave() {
    return ChooseListFile(true, saveFileName_);
}

void TForm1::ShowMessage(const std::string& text) {
    ::MessageBoxW(window_, BoxText(text).c_str(), Utf16(ApplicationTitle).c_str(), MB_OK);
}

// Merely posts the quit message: the caller carries on, and Run returns once its loop takes that
// message.
void TForm1::Quit() {
    ::PostQuitMessage(0);
}

} // namespace sonrel
