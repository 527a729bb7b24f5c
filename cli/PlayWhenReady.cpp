#include "cli/PlayWhenReady.h"

#include <iostream>
#include <stdexcept>
#include <utility>

namespace sonrel {

namespace {

// Opening fails at once while no server socket exists, so a try a second costs nothing.
constexpr int RetryIntervalMs = 1000;

} // namespace

PlayWhenReady::PlayWhenReady(std::function<void()> play, std::function<bool()> playing,
                             std::function<void(bool)> showWaiting, std::string awaited)
    : play_(std::move(play)), playing_(std::move(playing)), showWaiting_(std::move(showWaiting)),
      awaited_(std::move(awaited)) {
    retry_.setInterval(RetryIntervalMs);
    QObject::connect(&retry_, &QTimer::timeout, [this] { Try(); });
}

void PlayWhenReady::Start() {
    QTimer::singleShot(0, &retry_, [this] { Try(); });
}

void PlayWhenReady::Try() {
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
        retry_.start();
    }
}

void PlayWhenReady::EndWait() {
    retry_.stop();
    if (!waiting_)
        return;
    waiting_ = false;
    showWaiting_(false);
}

} // namespace sonrel
