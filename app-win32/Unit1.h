#pragma once
// The main window on Windows: the controls where the Qt window has its widgets, drawn by the
// system, with the same handlers calling form/'s Form. It keeps the playlist's exact bytes beside
// its list box and plays through the system's wave output.

#include "audio/EnhWave.h"
#include "cli/Output.h"
#include "cli/PlayWait.h"
#include "form/Browser.h"
#include "form/Form.h"

#include <commctrl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

namespace sonrel {

class TForm1 final : public FormView {
public:
    TForm1();
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Shows the window and runs the message loop until it takes a quit message; with play, starts
    // playing once the sound output takes the sound. Returns the exit code.
    int Run(bool play);
    // The output's volume, in percent on the mixer's scale: false, and unchanged, outside 0..100.
    bool SetVolume(int percent) { return EnhWaveOut1.SetVolume(percent); }

    // Playlist, over ListBox1.
    int Count() const override;
    std::string Entry(int index) const override;
    void Delete(int index) override;
    void Clear() override;
    int SelectedIndex() const override;

    // StatusDisplay, over Button1, ProgressBar1 and the edits.
    void SetPlayCaption(const std::string& caption) override;
    void SetProgress(int percent) override;
    void SetEntryText(const std::string& text) override;
    void SetLengthText(const std::string& text) override;
    void SetNumberText(const std::string& text) override;
    void SetCountText(const std::string& text) override;

    void SetCaption(const std::string& caption) override;
    std::optional<std::string> ChooseListFileToOpen() override;
    std::optional<std::string> ChooseListFileToSave() override;
    void ShowMessage(const std::string& text) override;
    void Quit() override;

protected:
    void AddEntry(const std::string& entry) override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    HWND CreateControl(const wchar_t* className, const wchar_t* text, DWORD style, int id,
                       RECT bounds);
    HMENU CreateMainMenu() const;
    void Command(int id, int code);
    // Runs a handler; a std::exception escaping it is shown in the error box and the loop goes on.
    void Guarded(const std::function<void()>& handler);
    void ShowDrives(bool drivesChanged);
    void ShowFolders();
    void ShowFiles();
    void DrawFolderRow(const DRAWITEMSTRUCT& item) const;
    void PaintBevel();
    std::optional<std::string> ChooseListFile(bool save, std::string& fileName);
    // --play: one try as the loop starts, then one a second until playback runs or the user
    // gives a transport command.
    void TryToPlay();
    void EndWait();

    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    HIMAGELIST folderGlyphs_ = nullptr; // the system's, shared by every program
    int closedFolderGlyph_ = 0;
    int openFolderGlyph_ = 0;
    HWND Button1 = nullptr, FileListBox1 = nullptr, ListBox1 = nullptr, DriveComboBox1 = nullptr,
         DirectoryListBox1 = nullptr, Edit1 = nullptr, ProgressBar1 = nullptr, Edit3 = nullptr,
         Edit4 = nullptr, Edit5 = nullptr, Button2 = nullptr, Button3 = nullptr;
    std::vector<std::string> entries_; // the playlist's exact bytes, row by row
    DriveList drives_;
    FolderList folders_;
    FileList files_;
    std::string openFileName_; // each dialog offers the name last confirmed in it
    std::string saveFileName_;
    TEnhWaveOut EnhWaveOut1;
    // Made after EnhWaveOut1 and gone before it, so no handler outlives what it drives.
    std::unique_ptr<Form> form_;
    PlayWait autoplay_{[this] { form_->Playback().PlayOrStop(); },
                       [this] { return form_->State().Playing(); },
                       [this](bool waiting) { form_->ShowWaitingForServer(waiting); },
                       AwaitedOutput(OutputChoice{})};
};

} // namespace sonrel
