#pragma once
// How a sink's Wake, from any thread, ends the device thread's wait: a flag the waiter takes, and
// an eventfd its poll watches beside the output's own descriptors. The eventfd stays readable until
// drained, so a Wake made just before the poll is never lost.

#include <atomic>

namespace sonrel {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool Ok() const { return fd_ >= 0; } // false when no eventfd could be made
    int Fd() const { return fd_; }
    void Signal(); // the one call from another thread
    bool Pending() const { return woken_; }
    bool Take() { return woken_.exchange(false); } // true, and cleared, if signalled since
    void Drain();                                   // the eventfd no longer reads as ready
    // A Signal made before now was meant for a wait that is over.
    void Forget() {
        woken_ = false;
        Drain();
    }

private:
    const int fd_;
    std::atomic<bool> woken_ = false;
};

} // namespace sonrel
