/*
 * Turns the menu's choices into playlist and playback actions through an abstract view, so no
 * widget is touched here. The same view serves the transport as both playlist and status display.
 * The caption is rebuilt whole from two facts, the stored waiting flag and the device's own state,
 * so both notes can show at once.
 */
#include "form/Form.h"

#include "audio/EnhWave.h"
#include "playlist/PlaylistCommands.h"

#include <stdexcept>

namespace sonrel {

std::string WindowCaption(bool waitingForServer, bool outputLost) {
    std::string caption = "Sonrel " SONREL_VERSION " - 44100 16 bit STEREO";
    if (waitingForServer)
        caption += " (waiting for the sound server)";
    if (outputLost)
        caption += " (no sound server)";
    return caption;
}

std::string AboutText() {
    return std::string("  ") + ApplicationTitle + " " SONREL_VERSION "  \r" + "\r" +
           "Written by the Sonrel developers\r" + "\r" + "https://sonrel.example.org\r" +
           "sonrel@example.org";
}

std::string ErrorBoxText(const std::string& message) {
    return message + ".";
}

void FormView::Append(const std::string& entry) {
    // Checked before anything is added, so a refused entry leaves the list as it was and announces
    // no change.
    if (Count() >= MaxPlaylistEntries)
        throw std::runtime_error(PlaylistFullMessage);
    AddEntry(entry);
    Changed();
}

// state_ has to stay declared before transport_, which is built from it.
Form::Form(FormView& view, TEnhWaveOut& device)
    : view_(view), device_(device), state_(view), transport_(state_, view, view, device) {}

void Form::Open() {
    if (const auto listPath = view_.ChooseListFileToOpen())
        LoadListFile(view_, *listPath);
}

void Form::SaveAs() {
    if (view_.Count() == 0)
        return;
    if (const auto listPath = view_.ChooseListFileToSave())
        SaveListFile(view_, *listPath);
}

void Form::About() {
    view_.ShowMessage(AboutText());
}

void Form::Exit() {
    if (!state_.Playing())
        view_.Quit();
}

void Form::ShowWaitingForServer(bool waiting) {
    waitingForServer_ = waiting;
    ShowCaption();
}

void Form::ShowCaption() {
    view_.SetCaption(WindowCaption(waitingForServer_, device_.OutputLost()));
}

} // namespace sonrel
