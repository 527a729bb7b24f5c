#pragma once
// The server's connections, kept so that no client holds a slot longer than a request needs: a
// request must arrive whole within RequestDeadline of the connection's start (or of the last
// answer on it), however slowly its bytes trickle in; live watchers have a cap of their own and
// take no request's slot; and when the slots are full, the request that has been arriving longest
// is the first to go. A connection is let go by shutting its socket down, which the HTTP library
// then meets as the client's end; it is shut through a descriptor of our own, so that a number the
// library has closed and the system given out again is never touched.

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace sonrel {

class Slots {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds RequestDeadline{10};
    static constexpr unsigned MaxRequests = 256; // connections that are not live watchers
    static constexpr unsigned MaxWatchers = 32;
    static constexpr std::chrono::milliseconds ReapInterval{250};

    struct Connection {
        int fd;                  // our own duplicate of the connection's socket
        Clock::time_point since; // when its request began to be awaited
        enum class State { Arriving, Whole, Watching, Leaving } state = State::Arriving;
    };
    using Handle = std::list<Connection>::iterator;

    // reap: whether a thread of its own lets go of connections past their deadline.
    explicit Slots(bool reap = true);
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    // A new connection on socket fd; when the slots are full the oldest arriving request goes,
    // or this one when every slot holds a whole request.
    Handle Opened(int fd, Clock::time_point now);
    void Whole(Handle connection);
    // Whether the connection may follow the live status: false once MaxWatchers do.
    bool Watch(Handle connection);
    // Its answer is out: the next request on it is awaited from now.
    void Answered(Handle connection, Clock::time_point now);
    void Closed(Handle connection);
    // Lets go of every connection whose request is not whole by its deadline.
    void Reap(Clock::time_point now);

private:
    void LetGo(Connection& connection); // under the lock
    void Reaper(std::stop_token stop);

    std::mutex mutex_;
    std::list<Connection> connections_;
    unsigned requests_ = 0; // those not watching
    unsigned watchers_ = 0;
    std::condition_variable_any wake_; // only ever woken by the reaper's stop
    std::jthread reaper_;              // last: stopped before the rest goes
};

} // namespace sonrel
