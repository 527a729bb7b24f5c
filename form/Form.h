#pragma once
// The main window apart from its widgets: the playback it drives, what its menu's handlers do, its
// caption and the texts of its boxes. A window implements FormView over its controls, owns one
// Form, and calls it, its transport or the playlist commands from each handler.

#include "player/PlaybackState.h"
#include "player/Playlist.h"
#include "player/StatusDisplay.h"
#include "player/Transport.h"

#include <memory>
#include <optional>
#include <string>

namespace sonrel {

class TEnhWaveOut;

inline constexpr char ApplicationTitle[] = "Sonrel Wave Player";

// The caption, which says too when --play waits for the sound server and when it is lost.
std::string WindowCaption(bool waitingForServer, bool outputLost);
// The text of Help, About: lines separated by a carriage return.
std::string AboutText();
// What the error box says of an error that escaped a handler.
std::string ErrorBoxText(const std::string& message);

// The list-file dialogs' settings.
inline constexpr char ListFileExtension[] = "lst"; // given to a name typed without one
inline constexpr char ListFileFilter[] = "LST (Wave List File)|*.lst"; // "Description|pattern"

// The window's controls as its handlers need them.
class FormView : public Playlist, public StatusDisplay {
public:
    // The playlist box refuses entries past MaxPlaylistEntries with its message.
    void Append(const std::string& entry) final;

    virtual void SetCaption(const std::string& caption) = 0;
    // Show the list-file dialogs modally: the full name confirmed, or nothing when cancelled.
    virtual std::optional<std::string> ChooseListFileToOpen() = 0;
    virtual std::optional<std::string> ChooseListFileToSave() = 0;
    // The plain box: modal, one OK button, no icon; a CR in text starts a new line.
    virtual void ShowMessage(const std::string& text) = 0;
    // Ends the message loop once the handler running now has returned.
    virtual void Quit() = 0;

protected:
    virtual void AddEntry(const std::string& entry) = 0;
};

class Form {
public:
    // Playback starts idle: not playing, no entry being read.
    Form(FormView& view, TEnhWaveOut& device);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    PlaybackState& State() { return state_; }
    const PlaybackState& State() const { return state_; }
    Transport& Playback() { return transport_; }
    const Transport& Playback() const { return transport_; }

    void Open();   // File, Open: appends the entries of the list file chosen
    void SaveAs(); // File, Save As: no dialog for an empty playlist
    void About();
    void Exit(); // ends the program, unless playing
    // --play while the sound server is not up yet: the caption says that playback waits.
    void ShowWaitingForServer(bool waiting);
    // What the sound server is doing shows in the caption, where a look finds it without a box.
    void ShowCaption();

private:
    FormView& view_;
    TEnhWaveOut& device_;
    PlaybackState state_;
    Transport transport_;
    bool waitingForServer_ = false;
};

} // namespace sonrel
