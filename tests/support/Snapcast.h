#pragma once
// A private Snapcast server and its clients, for tests: the server with a config of its own
// (loopback only, ports of its own, a pipe source and a TCP source in the player's format, plain
// PCM, a short buffer, no control ports), clients that write what they play to a file. Every
// process ends with its guard, or with the test process if that dies first.

#include "tests/support/TempFolder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonrel::test {

// A program run in the background until the guard ends it.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ~ChildProcess() { End(SIGTERM); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Ends it with the signal (SIGKILL as a crash would) and waits for it; SIGKILL if it lingers.
    void End(int signal) {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        for (int tries = 0; tries < 300 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A loopback port nothing listens on now.
inline std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

class PrivateSnapserver {
public:
    enum class Source { Pipe, Tcp };

    // Clients play the source named first.
    PrivateSnapserver(Source played, std::chrono::milliseconds buffer) {
        const std::string pipe = "pipe://" + Fifo() + "?name=pipe&" + Format;
        const std::string tcp =
            "tcp://127.0.0.1:" + std::to_string(tcpPort_) + "?name=tcp&mode=server&" + Format;
        std::ofstream(folder_ / "snapserver.conf")
            << "[server]\ndatadir = " << folder_.Path() << "\nthreads = 1\n"
            << "[http]\nenabled = false\n[tcp]\nenabled = false\n"
            << "[stream]\nbind_to_address = 127.0.0.1\nport = " << streamPort_ << "\n"
            << "source = " << (played == Source::Pipe ? pipe : tcp) << "\n"
            << "source = " << (played == Source::Pipe ? tcp : pipe) << "\n"
            << "buffer = " << buffer.count() << "\n"
            << "[logging]\nsink = file:" << (folder_ / "snapserver.log") << "\n";
    }
    PrivateSnapserver(const PrivateSnapserver&) = delete;
    PrivateSnapserver& operator=(const PrivateSnapserver&) = delete;

    // Returns once clients can connect.
    bool Start() {
        process_.emplace(std::vector<std::string>{"snapserver", "-c", folder_ / "snapserver.conf"});
        for (int tries = 0; tries < 500; ++tries) {
            if (Accepts(streamPort_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // As a crash would.
    void KillAtOnce() {
        if (process_)
            process_->End(SIGKILL);
        process_.reset();
    }

    std::string Fifo() const { return folder_ / "fifo"; }
    std::uint16_t TcpPort() const { return tcpPort_; }
    std::uint16_t StreamPort() const { return streamPort_; }
    std::string Folder() const { return folder_.Path(); }
    // What it said, for a failure's message.
    std::string Log() const { return ReadBytes(folder_ / "snapserver.log"); }

private:
    static constexpr const char* Format = "sampleformat=44100:16:2&codec=pcm";

    TempFolder folder_;
    std::uint16_t streamPort_ = FreeLoopbackPort();
    std::uint16_t tcpPort_ = FreeLoopbackPort();
    std::optional<ChildProcess> process_;
};

// A client that plays into a file; it writes silence while nothing plays.
class FileSnapclient {
public:
    FileSnapclient(const PrivateSnapserver& server, const std::string& room)
        : file_(server.Folder() + "/" + room + ".raw"),
          process_({"snapclient", "-h", "127.0.0.1", "-p", std::to_string(server.StreamPort()),
                    "--hostID", room, "--player", "file:filename=" + file_, "--mixer", "none",
                    "--logsink", "file:" + file_ + ".log"}) {}

    std::string Bytes() const { return ReadBytes(file_); }
    std::string Log() const { return ReadBytes(file_ + ".log"); }
    // It opens its file anew, emptied, each time it joins the stream, and logs it.
    int FilesOpened() const {
        const std::string log = Log();
        int count = 0;
        for (std::size_t at = log.find(Opened); at != std::string::npos;
             at = log.find(Opened, at + 1))
            ++count;
        return count;
    }
    // Until it writes, so it has joined the stream.
    bool WaitUntilPlaying() const {
        for (int tries = 0; tries < 500; ++tries) {
            if (Bytes().size() > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    static constexpr const char* Opened = "(Player) Player name: file";

    std::string file_;
    ChildProcess process_;
};

} // namespace sonrel::test
