#pragma once
// Runs the GUI thread's event loop from a test, so posted messages reach their windows.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <thread>

namespace sonrel::test {

// False if the condition still does not hold when the time is up.
template <typename Condition>
bool ProcessEventsUntil(Condition condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// For checks that nothing more arrives.
inline void ProcessEventsFor(std::chrono::milliseconds duration) {
    ProcessEventsUntil([] { return false; }, duration);
}

} // namespace sonrel::test
