#pragma once
// SIGINT, SIGTERM and SIGHUP end the headless player cleanly. The handler only writes the signal
// to a pipe; the stop itself runs on the GUI thread when the pipe turns readable.

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace sonrel {

class StopSignals {
public:
    explicit StopSignals(std::function<void(int signal)> onSignal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void Drain();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace sonrel
