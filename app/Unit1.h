#pragma once
// The main window: the browser on the left, transport, status fields and playlist on the right.
// It keeps the playlist in ListBox1 and shows playback's status in its fields; its handlers call
// form/'s Form, which decides what they do.

#include "app/Browser.h"
#include "app/Dialogs.h"
#include "audio/EnhWave.h"
#include "form/Form.h"

#include <QAction>
#include <QFrame>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>

namespace sonrel {

// Covers the client area and draws a lowered line along its top edge, under the menu bar.
class TBevel : public QWidget {
public:
    explicit TBevel(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TForm1 : public QMainWindow, public FormView {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    std::unique_ptr<TEnhWaveOut> EnhWaveOut1;
    QPushButton* Button1;
    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    TFileListBox* FileListBox1;
    TListBox* ListBox1;
    QLineEdit* Edit1;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* New1;
    QAction* Open1;
    QAction* SaveAs1;
    QAction* N1;
    QAction* Exit1;
    QMenu* Help1;
    QAction* About1;
    TOpenDialog* OpenDialog1;
    TSaveDialog* SaveDialog1;
    TBevel* Bevel1;
    QProgressBar* ProgressBar1;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QPushButton* Button2;
    QPushButton* Button3;

    // For observers outside the window, such as the desktop's media controls: raised whenever a
    // status field or the playlist changes.
    std::function<void()> OnStatusChange;

    // The playback state: Playing, CurrentIndex and what is being read.
    PlaybackState& State() { return form_->State(); }
    const PlaybackState& State() const { return form_->State(); }
    // The transport: what is being heard, and seeks to a point of it.
    Transport& Playback() { return form_->Playback(); }
    const Transport& Playback() const { return form_->Playback(); }

    void FormCreate();
    void FormClose();
    void EnhWaveOut1Done();
    void Button1Click();
    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void FileListBox1DblClick();
    void ListBox1DblClick();
    void New1Click();
    void Open1Click();
    void SaveAs1Click();
    void About1Click();
    void Exit1Click();
    void Button2Click();
    void Button3Click();

    // --play while the sound server is not up yet: the caption says that playback waits.
    void ShowWaitingForServer(bool waiting) { form_->ShowWaitingForServer(waiting); }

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

    // The rest of FormView: the caption, the dialogs and boxes, and the end of the loop.
    void SetCaption(const std::string& caption) override;
    std::optional<std::string> ChooseListFileToOpen() override;
    std::optional<std::string> ChooseListFileToSave() override;
    void ShowMessage(const std::string& text) override;
    void Quit() override;

protected:
    void AddEntry(const std::string& entry) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls(QWidget* client);
    void CreateMenu();
    void SetTabOrder();
    void BindHandlers();
    template <typename Sender, typename Signal>
    void Bind(Sender* sender, Signal signal, void (TForm1::*handler)());
    void CentreOnScreen();
    void StatusChanged();

    bool centred_ = false;
    // Made after EnhWaveOut1 and gone before it, so no handler outlives what it drives.
    std::unique_ptr<Form> form_;
};

// The one main window, set as soon as its construction begins.
extern TForm1* Form1;

} // namespace sonrel
