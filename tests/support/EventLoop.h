#pragma once
// Runs the GUI thread's messages from a test, so posted messages reach their windows.

#include "platform/window/MessageWindow.h"

#include <chrono>
#include <thread>

namespace sonrel::test {

// False if the condition still does not hold when the time is up.
template <typename Condition>
bool ProcessEventsUntil(Condition condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// For checks that nothing more arrives.
inline void ProcessEventsFor(std::chrono::milliseconds duration) {
    ProcessEventsUntil([] { return false; }, duration);
}

} // namespace sonrel::test
