#pragma once
// Sound servers of a test's own, apart from the one the sound tests share: a private server
// started, killed, stopped and started again with the tests' scripts, a socket that never answers,
// one that answers a client's greeting and nothing after, and PULSE_SERVER pointed at any of them
// for a while. SONREL_PULSE_SCRIPTS names the scripts' folder.

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonrel::test {

// Points this process at another sound server for the life of the guard.
class ScopedPulseServer : ScopedVariable {
public:
    explicit ScopedPulseServer(const std::string& server)
        : ScopedVariable("PULSE_SERVER", server) {}
};

// A private sound server in a folder of its own, stopped at the end of the scope.
class PrivateServer {
public:
    PrivateServer() = default;
    ~PrivateServer() { Stop(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool Start() { return Script("start-server.sh"); }
    bool Stop() { return Script("stop-server.sh"); }
    // Known before the server starts, so a client can be told where it will be.
    std::string Address() const { return "unix:" + dir_ + "/native"; }

    // The process that answers the clients; 0 when none runs.
    pid_t Pid() const { return static_cast<pid_t>(std::atol(ReadBytes(dir_ + "/pid").c_str())); }
    // Its socket, apart from the "unix:" of the address.
    std::string SocketPath() const { return dir_ + "/native"; }

    // Ends the server at once, as a crash would; its pid file goes too, so nothing later kills a
    // process that happens to reuse the number.
    void Kill() {
        const pid_t pid = Pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        std::remove((dir_ + "/pid").c_str());
    }

private:
    bool Script(const char* name) const {
        const std::string command =
            std::string("'") + SONREL_PULSE_SCRIPTS + "/" + name + "' '" + dir_ + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    }

    TempFolder folder_;
    std::string dir_ = folder_ / "server";
};

// A unix socket that takes connections into its backlog and never accepts one.
class SilentSocket {
public:
    explicit SilentSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        listening_ =
            fd_ >= 0 &&
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd_, 16) == 0;
    }
    ~SilentSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    bool Listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

// Stops a server's process as a hang would, keeping its socket open, and lets it go on at Continue,
// at the end of the scope, or at the latest after `limit`: a test that fails or waits on it for
// ever still leaves a server that its scripts can stop. ContinuedByLimit says the limit came first.
class HungServer {
public:
    HungServer(pid_t pid, std::chrono::seconds limit) : pid_(pid) {
        stopped_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
        watchdog_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, limit, [this] { return continued_; })) {
                byLimit_ = true;
                ContinueLocked();
            }
        });
    }
    ~HungServer() {
        Continue();
        watchdog_.join();
    }
    HungServer(const HungServer&) = delete;
    HungServer& operator=(const HungServer&) = delete;

    bool Stopped() const { return stopped_; }
    void Continue() {
        const std::lock_guard lock(mutex_);
        ContinueLocked();
        changed_.notify_all();
    }
    bool ContinuedByLimit() const {
        const std::lock_guard lock(mutex_);
        return byLimit_;
    }

private:
    void ContinueLocked() {
        if (stopped_ && !continued_)
            ::kill(pid_, SIGCONT);
        continued_ = true;
    }

    const pid_t pid_;
    bool stopped_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool continued_ = false;
    bool byLimit_ = false;
    std::thread watchdog_;
};

// A unix socket that answers the first two requests of each connection, a client's greeting (who it
// is, then its name), in the sound server's own framing, and nothing after: a server that hangs
// once a client is in. Counts the requests each connection made before it closed.
class GreetingOnlyServer {
public:
    explicit GreetingOnlyServer(const std::string& path)
        : listenFd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)),
          stopFd_(::eventfd(0, EFD_CLOEXEC)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        const bool listening =
            listenFd_ >= 0 && stopFd_ >= 0 &&
            ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(listenFd_, 16) == 0;
        if (listening)
            thread_ = std::thread([this] { Serve(); });
    }
    ~GreetingOnlyServer() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
            thread_.join();
        }
        for (int fd : {listenFd_, stopFd_})
            if (fd >= 0)
                ::close(fd);
    }
    GreetingOnlyServer(const GreetingOnlyServer&) = delete;
    GreetingOnlyServer& operator=(const GreetingOnlyServer&) = delete;

    bool Listening() const { return thread_.joinable(); }

    struct Connection {
        int requests = 0; // whole requests received
        bool closed = false;
    };
    // Every connection taken so far, oldest first.
    std::vector<Connection> Connections() const {
        const std::lock_guard lock(mutex_);
        return connections_;
    }

private:
    static constexpr std::size_t HeaderBytes = 20; // length, channel, two offset words, flags
    static constexpr int GreetingRequests = 2;

    struct Client {
        std::size_t index; // in connections_
        std::string received;
    };

    void Serve() {
        std::map<int, Client> clients;
        for (;;) {
            std::vector<pollfd> fds{{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
            for (const auto& [fd, client] : clients)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents != 0)
                break;
            if (fds[1].revents != 0) {
                if (const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
                    const std::lock_guard lock(mutex_);
                    clients[fd] = {connections_.size(), {}};
                    connections_.emplace_back();
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                const int fd = fds[i].fd;
                char bytes[4096];
                const ssize_t got = ::read(fd, bytes, sizeof bytes);
                Client& client = clients[fd];
                if (got <= 0) {
                    const std::lock_guard lock(mutex_);
                    connections_[client.index].closed = true;
                    ::close(fd);
                    clients.erase(fd);
                    continue;
                }
                client.received.append(bytes, static_cast<std::size_t>(got));
                TakeRequests(fd, client);
            }
        }
        for (const auto& [fd, client] : clients)
            ::close(fd);
    }

    // Each request: a header whose first word is the payload's length, then the payload, which
    // begins with the command and its tag, each a tagged 32-bit word.
    void TakeRequests(int fd, Client& client) {
        while (client.received.size() >= HeaderBytes) {
            const std::size_t length = Word(client.received, 0);
            if (client.received.size() < HeaderBytes + length)
                return;
            const std::string payload = client.received.substr(HeaderBytes, length);
            client.received.erase(0, HeaderBytes + length);
            int requests = 0;
            {
                const std::lock_guard lock(mutex_);
                requests = ++connections_[client.index].requests;
            }
            if (requests <= GreetingRequests && payload.size() >= 10)
                Reply(fd, Word(payload, 6), requests == 1 ? ProtocolVersion : ClientIndex);
        }
    }

    // The reply command, the request's tag and one value: the protocol version the first time,
    // the client's index the second.
    static void Reply(int fd, std::uint32_t tag, std::uint32_t value) {
        std::string payload;
        for (const std::uint32_t word : {ReplyCommand, tag, value}) {
            payload += 'L';
            AppendWord(payload, word);
        }
        std::string packet;
        for (const std::uint32_t word :
             {static_cast<std::uint32_t>(payload.size()), ControlChannel, 0u, 0u, 0u})
            AppendWord(packet, word);
        packet += payload;
        // The client may have given up and closed: that is no reason to end the test by SIGPIPE.
        [[maybe_unused]] const auto written =
            ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }

    static std::uint32_t Word(const std::string& bytes, std::size_t at) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        return ntohl(word);
    }
    static void AppendWord(std::string& bytes, std::uint32_t word) {
        const std::uint32_t network = htonl(word);
        bytes.append(reinterpret_cast<const char*>(&network), sizeof network);
    }

    static constexpr std::uint32_t ReplyCommand = 2;
    static constexpr std::uint32_t ControlChannel = 0xFFFFFFFFu;
    static constexpr std::uint32_t ProtocolVersion = 32; // without shared memory
    static constexpr std::uint32_t ClientIndex = 1;

    const int listenFd_;
    const int stopFd_;
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    std::thread thread_;
};

} // namespace sonrel::test
