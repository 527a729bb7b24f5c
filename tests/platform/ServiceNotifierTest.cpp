// The notifier as systemd sees it, through a socket of the test's own given as NOTIFY_SOCKET:
// READY=1 when asked, WATCHDOG=1 while the event loop turns and none while it is held, nothing at
// all without NOTIFY_SOCKET, and no watchdog pings when WATCHDOG_PID names another process.
#include "platform/service/ServiceNotifier.h"

#include "tests/support/EventLoop.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

// Counts the pings that come while the loop turns for that long, or until there are enough.
int PingsWhileTurning(const NotifySocket& manager, std::chrono::milliseconds duration,
                      int enough = std::numeric_limits<int>::max()) {
    int pings = 0;
    const auto until = std::chrono::steady_clock::now() + duration;
    while (pings < enough && std::chrono::steady_clock::now() < until) {
        ProcessEventsFor(5ms);
        while (const auto datagram = manager.Receive(0))
            pings += *datagram == "WATCHDOG=1";
    }
    return pings;
}

TEST(ServiceNotifier, PingsFromItsLoopOnlyWhileTheLoopTurns) {
    TempFolder folder;
    for (const std::string& path : {std::string(), folder / "notify"}) {
        SCOPED_TRACE(path.empty() ? "abstract name" : "path");
        const NotifySocket manager(path);
        ASSERT_TRUE(manager.Bound());
        const ScopedManagerEnvironment environment(manager.Name(), "20000",
                                                   std::to_string(::getpid()));
        ServiceNotifier notifier;
        notifier.Ready();
        EXPECT_EQ(manager.Receive(5000), "READY=1");
        EXPECT_GE(PingsWhileTurning(manager, 10s, 2), 2);

        manager.Discard();
        std::this_thread::sleep_for(100ms); // the loop held: ten periods and more
        EXPECT_EQ(manager.Receive(0), std::nullopt) << "a ping while the loop was held";
        EXPECT_GE(PingsWhileTurning(manager, 10s, 2), 2) << "no ping once the loop turned again";
    }
}

TEST(ServiceNotifier, SaysNothingThatWasNotAskedOfIt) {
    const NotifySocket manager;
    ASSERT_TRUE(manager.Bound());
    const struct {
        const char* situation;
        std::string socket, watchdogPid;
        std::optional<std::string> ready;
    } cases[] = {
        {"no NOTIFY_SOCKET", "", std::to_string(::getpid()), std::nullopt},
        {"the watchdog for another process", manager.Name(), std::to_string(::getpid() + 1),
         "READY=1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.situation);
        const ScopedManagerEnvironment environment(row.socket, "20000", row.watchdogPid);
        ServiceNotifier notifier;
        notifier.Ready();
        EXPECT_EQ(manager.Receive(0), row.ready);
        EXPECT_EQ(PingsWhileTurning(manager, 200ms), 0);
    }
}

} // namespace
} // namespace sonrel::test
