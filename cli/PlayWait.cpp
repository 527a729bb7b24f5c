#include "cli/PlayWait.h"

#include "cli/Output.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace sonrel {

PlayWait::PlayWait(std::function<void()> play, std::function<bool()> playing,
                   std::function<void(bool)> showWaiting)
    : play_(std::move(play)), playing_(std::move(playing)), showWaiting_(std::move(showWaiting)) {}

void PlayWait::Try() {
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
        std::fprintf(stderr, "sonrel: waiting for %s (%s)\n",
                     DescribeOutput(OutputChoice{}).c_str(), error.what());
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
