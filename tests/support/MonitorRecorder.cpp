/*
 * Keeps a growing copy in memory of what the sound server's sink writes to its pipe. A background
 * thread in Pipe moves bytes from the descriptor into one string, and the recorder's methods read
 * that string under the same mutex. Construction finds the pipe from PULSE_SERVER, empties it,
 * starts the thread and then waits for a first byte, so a finished recorder is known to be
 * receiving.
 */
#include "tests/support/MonitorRecorder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace sonrel::test {
namespace {

// Six seconds of sound: the sink drops what finds the pipe full, so a reader held up that long
// would lose some.
constexpr int PipeBytes = 1 << 20;
constexpr int PollMs = 10;
constexpr auto FirstBytesTimeout = std::chrono::seconds(5);

// Swaps the socket's name for the pipe's: "unix:/tmp/s/native" gives "/tmp/s/played". The length
// test comes first so that compare never starts before the string does, and it also refuses an
// empty folder.
std::string PlayedPipe() {
    const char* server = std::getenv("PULSE_SERVER");
    const std::string address = server != nullptr ? server : "";
    const std::string scheme = "unix:", socket = "/native";
    if (address.size() <= scheme.size() + socket.size() || address.rfind(scheme, 0) != 0 ||
        address.compare(address.size() - socket.size(), socket.size(), socket) != 0)
        throw std::runtime_error("cannot record the sound server \"" + address +
                                 "\": not a test server's DIR/native");
    return address.substr(scheme.size(), address.size() - scheme.size() - socket.size()) +
           "/played";
}

} // namespace

struct MonitorRecorder::Pipe {
    // O_NONBLOCK lets the open succeed before a writer exists and lets the emptying loop below end
    // once the pipe is empty.
    explicit Pipe(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        if (fd < 0)
            throw std::runtime_error("cannot record the sound server: " + path + ": " +
                                     std::strerror(errno));
        ::fcntl(fd, F_SETPIPE_SZ, PipeBytes);
        // What waited in the pipe was played before this recording began.
        char discard[65536];
        while (::read(fd, discard, sizeof discard) > 0) {
        }
        // Started last, when the old bytes are gone and every member that Read uses exists.
        reader = std::thread([this] { Read(); });
    }
    ~Pipe() {
        stopping = true;
        // Joined before the close, so the thread never polls a closed descriptor.
        reader.join();
        ::close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void Read() {
        char buffer[65536];
        pollfd readable{fd, POLLIN, 0};
        while (!stopping) {
            // The timeout makes the loop look at stopping again even when no sound comes.
            if (::poll(&readable, 1, PollMs) <= 0)
                continue;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                const std::lock_guard lock(mutex);
                recorded.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }

    const int fd;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::string recorded; // guarded by mutex
    std::thread reader;
};

MonitorRecorder::MonitorRecorder() : pipe_(std::make_unique<Pipe>(PlayedPipe())) {
    // If this throws, pipe_ is already built, so its destructor still ends the thread.
    if (!WaitForSize(1, FirstBytesTimeout))
        throw std::runtime_error("cannot record the sound server: nothing came from its pipe");
}

MonitorRecorder::~MonitorRecorder() = default;

std::string MonitorRecorder::Bytes() const {
    const std::lock_guard lock(pipe_->mutex);
    return pipe_->recorded;
}

std::size_t MonitorRecorder::Size() const {
    const std::lock_guard lock(pipe_->mutex);
    return pipe_->recorded.size();
}

// Counts from the start of the recording, not from the call.
bool MonitorRecorder::WaitForSize(std::size_t bytes, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Size() < bytes) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace sonrel::test
