#pragma once
// Sound servers of a test's own, apart from the one the sound tests share: a private server
// started, killed and started again with the tests' scripts, a socket that never answers, and
// PULSE_SERVER pointed at either for a while. SONREL_PULSE_SCRIPTS names the scripts' folder.

#include "tests/support/TempFolder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sonrel::test {

// Points this process at another sound server for the life of the guard.
class ScopedPulseServer {
public:
    explicit ScopedPulseServer(const std::string& server) {
        if (const char* old = std::getenv("PULSE_SERVER"))
            old_ = old;
        ::setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~ScopedPulseServer() {
        if (old_)
            ::setenv("PULSE_SERVER", old_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }
    ScopedPulseServer(const ScopedPulseServer&) = delete;
    ScopedPulseServer& operator=(const ScopedPulseServer&) = delete;

private:
    std::optional<std::string> old_;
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

    // Ends the server at once, as a crash would; its pid file goes too, so nothing later kills a
    // process that happens to reuse the number.
    void Kill() {
        const std::string pidFile = dir_ + "/pid";
        const pid_t pid = static_cast<pid_t>(std::atol(ReadBytes(pidFile).c_str()));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        std::remove(pidFile.c_str());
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

} // namespace sonrel::test
