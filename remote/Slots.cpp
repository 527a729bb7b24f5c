/*
 * Counts and limits open connections as they move between arriving, whole, watching and leaving.
 * Opened adds one, Whole marks its request complete, and Answered sets it back to arriving with a
 * new start time. The public methods take mutex_, and LetGo expects it held. A connection let go
 * stops counting at once but stays listed until Closed erases it, which ends its handle.
 */
#include "remote/Slots.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sonrel {

Slots::Slots(bool reap) {
    if (reap)
        reaper_ = std::jthread([this](std::stop_token stop) { Reaper(std::move(stop)); });
}

void Slots::LetGo(Connection& connection) {
    if (connection.state == Connection::State::Leaving)
        return;
    ::shutdown(connection.fd, SHUT_RDWR);
    // The old state picks the counter, so this must come before the state changes.
    --(connection.state == Connection::State::Watching ? watchers_ : requests_);
    connection.state = Connection::State::Leaving;
}

Slots::Handle Slots::Opened(int fd, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const Handle opened =
        connections_.insert(connections_.end(), {::fcntl(fd, F_DUPFD_CLOEXEC, 0), now});
    ++requests_;
    if (requests_ > MaxRequests) {
        const auto arriving = [](const Connection& connection) {
            return connection.state == Connection::State::Arriving;
        };
        // Reached by a 257th request. Start times are compared because Answered renews them
        // without moving the entry; when no earlier connection is arriving, slowest ends as opened
        // and the newcomer goes.
        auto slowest = std::find_if(connections_.begin(), opened, arriving);
        for (auto it = slowest; it != opened; ++it)
            if (arriving(*it) && it->since < slowest->since)
                slowest = it;
        LetGo(slowest != opened ? *slowest : *opened);
    }
    return opened;
}

void Slots::Whole(Handle connection) {
    const std::lock_guard lock(mutex_);
    if (connection->state == Connection::State::Arriving)
        connection->state = Connection::State::Whole;
}

bool Slots::Watch(Handle connection) {
    const std::lock_guard lock(mutex_);
    if (watchers_ >= MaxWatchers || connection->state == Connection::State::Leaving)
        return false;
    connection->state = Connection::State::Watching;
    ++watchers_;
    --requests_;
    return true;
}

void Slots::Answered(Handle connection, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (connection->state == Connection::State::Leaving)
        return;
    if (connection->state == Connection::State::Watching) {
        --watchers_;
        ++requests_;
    }
    connection->state = Connection::State::Arriving;
    connection->since = now;
}

void Slots::Closed(Handle connection) {
    const std::lock_guard lock(mutex_);
    // LetGo has already uncounted a leaving connection; a second decrement could wrap the unsigned
    // counter.
    if (connection->state != Connection::State::Leaving)
        --(connection->state == Connection::State::Watching ? watchers_ : requests_);
    if (connection->fd >= 0)
        ::close(connection->fd);
    connections_.erase(connection);
}

void Slots::Reap(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    for (Connection& connection : connections_)
        if (connection.state == Connection::State::Arriving &&
            now - connection.since >= RequestDeadline)
            LetGo(connection);
}

void Slots::Reaper(std::stop_token stop) {
    std::mutex idle;
    std::unique_lock lock(idle);
    // The predicate is constantly false, so a wait ends by timeout, which reaps, or by the stop
    // request, which ends the loop early. idle guards no data; the wait just needs a lock.
    while (!wake_.wait_for(lock, stop, ReapInterval, [] { return false; }) &&
           !stop.stop_requested())
        Reap(Clock::now());
}

} // namespace sonrel
