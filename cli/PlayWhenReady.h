#pragma once
// --play's wait on a Qt timer, for the programs that run Qt's event loop.

#include "cli/PlayWait.h"

#include <QTimer>
#include <functional>
#include <string>

namespace sonrel {

class PlayWhenReady {
public:
    // As PlayWait's.
    PlayWhenReady(std::function<void()> play, std::function<bool()> playing,
                  std::function<void(bool)> showWaiting, std::string awaited);
    PlayWhenReady(const PlayWhenReady&) = delete;
    PlayWhenReady& operator=(const PlayWhenReady&) = delete;

    // Tries once the event loop runs, then every second until playback runs.
    void Start();
    bool Waiting() const { return wait_.Waiting(); }
    void EndWait();

private:
    void Try();

    PlayWait wait_;
    QTimer retry_;
};

} // namespace sonrel
