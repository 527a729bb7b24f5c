// The server's slots over real sockets: which connections are let go, and when, as a client at
// the other end sees it (its socket reads its end).
#include "remote/Slots.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

// A connected pair of sockets: the server's side, held by Slots, and the client's.
struct Client {
    Client() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~Client() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    int Server() const { return ends[0]; }
    // Whether the server's side was shut down: the client reads its end, not a wait.
    bool LetGo() const {
        char byte = 0;
        return ::recv(ends[1], &byte, 1, MSG_DONTWAIT) == 0;
    }
    int ends[2] = {-1, -1};
};

class SlotsTest : public ::testing::Test {
protected:
    Slots::Handle Open(Client& client) {
        const Slots::Handle handle = slots.Opened(client.Server(), now);
        handles.push_back(handle);
        now += 1ms;
        return handle;
    }
    void TearDown() override {
        for (const Slots::Handle handle : handles)
            slots.Closed(handle);
    }

    Slots slots{false};
    Slots::Clock::time_point now{};
    std::vector<Slots::Handle> handles;
};

TEST_F(SlotsTest, ARequestNotWholeByItsDeadlineIsLetGoHoweverItTrickles) {
    Client slow, whole, watcher, kept;
    Open(slow);
    slots.Whole(Open(whole));
    const Slots::Handle watching = Open(watcher);
    slots.Whole(watching);
    ASSERT_TRUE(slots.Watch(watching));
    const Slots::Handle keptSlot = Open(kept);
    slots.Whole(keptSlot);
    now += Slots::RequestDeadline - 10ms;
    slots.Answered(keptSlot, now); // kept alive: its next request is awaited from here
    slots.Reap(now);
    EXPECT_FALSE(slow.LetGo());
    now += 10ms;
    slots.Reap(now);
    EXPECT_TRUE(slow.LetGo());
    EXPECT_FALSE(whole.LetGo()) << "a whole request waits for its answer as long as it takes";
    EXPECT_FALSE(watcher.LetGo());
    EXPECT_FALSE(kept.LetGo());
    now += Slots::RequestDeadline;
    slots.Reap(now);
    EXPECT_TRUE(kept.LetGo()) << "no next request on a kept connection by the deadline";
}

TEST_F(SlotsTest, WhenFullTheRequestArrivingLongestGoesFirstAndWatchersHoldNoRequestsSlot) {
    std::vector<std::unique_ptr<Client>> clients;
    for (unsigned i = 0; i < Slots::MaxRequests + Slots::MaxWatchers + 1; ++i)
        clients.push_back(std::make_unique<Client>());
    // The watchers first: they take none of the requests' slots.
    for (unsigned i = 0; i < Slots::MaxWatchers; ++i) {
        const Slots::Handle slot = Open(*clients[i]);
        slots.Whole(slot);
        ASSERT_TRUE(slots.Watch(slot));
    }
    const Slots::Handle oneTooMany = Open(*clients[Slots::MaxWatchers]);
    EXPECT_FALSE(slots.Watch(oneTooMany)) << "watchers have a cap of their own";
    slots.Answered(oneTooMany, now);
    // Every request slot taken: a whole one and the rest still arriving.
    slots.Whole(handles[Slots::MaxWatchers]);
    for (unsigned i = Slots::MaxWatchers + 1; i < Slots::MaxWatchers + Slots::MaxRequests; ++i)
        Open(*clients[i]);
    for (const auto& client : clients)
        EXPECT_FALSE(client->LetGo());
    Client newcomer, another;
    Open(newcomer);
    EXPECT_FALSE(newcomer.LetGo());
    EXPECT_TRUE(clients[Slots::MaxWatchers + 1]->LetGo()) << "the one arriving longest goes";
    Open(another);
    EXPECT_TRUE(clients[Slots::MaxWatchers + 2]->LetGo());
    EXPECT_FALSE(clients[Slots::MaxWatchers]->LetGo()) << "the whole request stays";
    for (unsigned i = 0; i < Slots::MaxWatchers; ++i)
        EXPECT_FALSE(clients[i]->LetGo()) << "watcher " << i;
}

TEST_F(SlotsTest, WhenEverySlotHoldsAWholeRequestTheNewcomerIsTurnedAway) {
    std::vector<std::unique_ptr<Client>> clients;
    for (unsigned i = 0; i < Slots::MaxRequests; ++i) {
        clients.push_back(std::make_unique<Client>());
        slots.Whole(Open(*clients.back()));
    }
    Client newcomer;
    Open(newcomer);
    EXPECT_TRUE(newcomer.LetGo());
    for (const auto& client : clients)
        EXPECT_FALSE(client->LetGo());
}

} // namespace
} // namespace sonrel::test
