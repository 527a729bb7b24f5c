#pragma once
// --play's wait: starts playback as soon as the sound output takes the sound. A login can start the
// player before the sound server is up, so an output that cannot be opened means waiting, not an
// error box. It keeps no timer: each program's loop calls Try as it starts, and again every
// RetryIntervalMs while Waiting().

#include <functional>
#include <string>

namespace sonrel {

class PlayWait {
public:
    // Opening fails at once while there is no output, so a try a second costs nothing.
    static constexpr int RetryIntervalMs = 1000;

    // play starts playback and throws std::runtime_error when the device cannot be opened;
    // playing says whether playback runs (the user may start it meanwhile); showWaiting(true)
    // comes once when the wait begins, showWaiting(false) when it ends; awaited names the output
    // in the line that says so ("the sound server", "the ALSA device hw:1").
    PlayWait(std::function<void()> play, std::function<bool()> playing,
             std::function<void(bool)> showWaiting, std::string awaited);

    void Try();
    bool Waiting() const { return waiting_; }
    // The user gave a transport command: from then on playback is theirs, and the wait ends, or
    // a later try would start again what they stopped.
    void EndWait();

private:
    std::function<void()> play_;
    std::function<bool()> playing_;
    std::function<void(bool)> showWaiting_;
    const std::string awaited_;
    bool waiting_ = false;
};

} // namespace sonrel
