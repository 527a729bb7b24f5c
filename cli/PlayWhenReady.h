#pragma once
// --play: starts playback as soon as the sound server (or the device) answers. A login can start
// the player before the server is up, so a device that cannot be opened means waiting, not an error
// box.

#include <QTimer>
#include <functional>
#include <string>

namespace sonrel {

class PlayWhenReady {
public:
    // play starts playback and throws std::runtime_error when the device cannot be opened;
    // playing says whether playback runs (the user may start it meanwhile); showWaiting(true)
    // comes once when the wait begins, showWaiting(false) when it ends; awaited names the output
    // in the line that says so ("the sound server", "the ALSA device hw:1").
    PlayWhenReady(std::function<void()> play, std::function<bool()> playing,
                  std::function<void(bool)> showWaiting, std::string awaited);
    PlayWhenReady(const PlayWhenReady&) = delete;
    PlayWhenReady& operator=(const PlayWhenReady&) = delete;

    // Tries once the event loop runs, then every second until playback runs.
    void Start();
    bool Waiting() const { return waiting_; }
    // The user gave a transport command: from then on playback is theirs, and the wait ends, or
    // a later try would start again what they stopped.
    void EndWait();

private:
    void Try();

    std::function<void()> play_;
    std::function<bool()> playing_;
    std::function<void(bool)> showWaiting_;
    const std::string awaited_;
    QTimer retry_;
    bool waiting_ = false;
};

} // namespace sonrel
