/*
 * Drives PlayWait from a repeating QTimer, which after each try runs on only while the wait lasts.
 */
#include "cli/PlayWhenReady.h"

#include <utility>

namespace sonrel {

PlayWhenReady::PlayWhenReady(std::function<void()> play, std::function<bool()> playing,
                             std::function<void(bool)> showWaiting, std::string awaited)
    : wait_(std::move(play), std::move(playing), std::move(showWaiting), std::move(awaited)) {
    retry_.setInterval(PlayWait::RetryIntervalMs);
    QObject::connect(&retry_, &QTimer::timeout, [this] { Try(); });
}

void PlayWhenReady::Start() {
    // The zero timeout puts the first try after Start returns; with retry_ as context, it is
    // dropped if this object goes first.
    QTimer::singleShot(0, &retry_, [this] { Try(); });
}

void PlayWhenReady::Try() {
    wait_.Try();
    if (!wait_.Waiting())
        retry_.stop();
    else if (!retry_.isActive())
        retry_.start();
}

void PlayWhenReady::EndWait() {
    retry_.stop();
    wait_.EndWait();
}

} // namespace sonrel
