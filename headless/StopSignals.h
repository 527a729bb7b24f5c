#pragma once
// The signals that end (SIGINT, SIGTERM, SIGHUP, SIGQUIT), suspend (SIGTSTP) and continue
// (SIGCONT) the headless player, each taken cleanly. The handler only writes the signal to a pipe;
// what it does runs on the GUI thread when the pipe turns readable.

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

    // Stops the process as SIGTSTP would have; returns once it is continued.
    static void Suspend();

private:
    void Drain();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace sonrel
