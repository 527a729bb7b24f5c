/*
 * Starts playback, or notes that it must wait when play_ throws. The waiting_ flag keeps the
 * message and showWaiting_(true) to once per wait, however many tries fail.
 */
#include "cli/PlayWait.h"

#include <iostream>
#include <stdexcept>
#include <utility>

namespace sonrel {

PlayWait::PlayWait(std::function<void()> play, std::function<bool()> playing,
                   std::function<void(bool)> showWaiting, std::string awaited)
    : play_(std::move(play)), playing_(std::move(playing)), showWaiting_(std::move(showWaiting)),
      awaited_(std::move(awaited)) {}

void PlayWait::Try() {
    // Starting again would disturb playback that the user began meanwhile, so the wait just ends.
    if (playing_()) {
        EndWait();
        return;
    }
    try {
        play_();
        EndWait();
    } catch (const std::runtime_error& error) {
        if (waiting_)
            return;
        waiting_ = true;
        std::cerr << "sonrel: waiting for " + awaited_ + " (" + std::string(error.what()) + ")\n";
        showWaiting_(true);
    }
}

void PlayWait::EndWait() {
    if (!waiting_)
        return;
    waiting_ = false;
    showWaiting_(false);
}

} // namespace sonrel
