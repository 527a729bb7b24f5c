#pragma once
// The service manager's side of its notify protocol: a datagram socket to give a program as
// NOTIFY_SOCKET, here under an abstract name or a path, what arrives on it, and the environment
// that names it.

#include "tests/support/ScopedVariable.h"

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sonrel::test {

class NotifySocket {
public:
    // An abstract name unless a path is given.
    explicit NotifySocket(const std::string& path = {}) {
        name_ = path.empty()
                    ? "@sonrel-notify-" + std::to_string(::getpid()) + "-" + std::to_string(++made_)
                    : path;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (name_[0] == '@')
            address.sun_path[0] = '\0';
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bound_ =
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size())) == 0;
    }
    ~NotifySocket() {
        ::close(fd_);
        if (name_[0] == '/')
            ::unlink(name_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool Bound() const { return bound_; }
    const std::string& Name() const { return name_; } // as NOTIFY_SOCKET names it

    // The next datagram, waiting at most timeoutMs for it (0: only one already there).
    std::optional<std::string> Receive(int timeoutMs) const {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, timeoutMs) <= 0)
            return std::nullopt;
        char datagram[4096];
        const ssize_t got = ::recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT);
        if (got < 0)
            return std::nullopt;
        return std::string(datagram, static_cast<std::size_t>(got));
    }

    // Drops what has arrived so far; how many datagrams that was.
    int Discard() const {
        int count = 0;
        while (Receive(0))
            ++count;
        return count;
    }

private:
    inline static int made_ = 0;
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

// The environment a manager gives its service (an empty value: none), for as long as it lives.
class ScopedManagerEnvironment {
public:
    ScopedManagerEnvironment(const std::string& socket, const std::string& watchdogUsec,
                             const std::string& watchdogPid)
        : socket_("NOTIFY_SOCKET", Given(socket)),
          watchdogUsec_("WATCHDOG_USEC", Given(watchdogUsec)),
          watchdogPid_("WATCHDOG_PID", Given(watchdogPid)) {}

private:
    static std::optional<std::string> Given(const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    }

    ScopedVariable socket_, watchdogUsec_, watchdogPid_;
};

} // namespace sonrel::test
