#include "platform/sound/SnapcastSink.h"

#include "platform/net/HostLookup.h"
#include "platform/sound/WakeEvent.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace sonrel {
namespace {

using Clock = WaveSink::Clock;
using namespace std::chrono_literals;

// What the server's source is set up to read (`sampleformat=44100:16:2`).
constexpr std::uint16_t SourceChannels = 2;
constexpr std::uint32_t SourceFramesPerSecond = 44100;
constexpr std::uint16_t SourceBitsPerSample = 16;
constexpr std::size_t FrameBytes = 4;
constexpr std::uint64_t BytesPerSecond = 176'400;

// The server reads its sources in 20 ms pieces: a read is not looked for sooner than this.
constexpr auto ShortestSleep = 5ms;
constexpr auto LongestSleep = 1s;
// A writer waiting for room wakes once this much is free, not for every page the server reads.
constexpr auto RoomWorthWaking = 250ms;
// A server that has taken nothing for this long while bytes waited for it is stuck: lost.
constexpr auto StallTimeout = 3s;
// How often an open looks for the server's reader (a server reopens its pipe every 100 ms).
constexpr auto ReaderRetry = 10ms;
// Both player blocks fit, so the device thread wakes about once a block.
constexpr int WantedPipeBytes = 2 * BytesPerSecond;
// How far a TCP source is fed ahead of the real-time read it is assumed to make: more than the
// server reads ahead, little enough that a reset leaves little to hear.
constexpr auto TcpLead = 400ms;

Clock::duration PlayingTime(std::uint64_t bytes) {
    return std::chrono::microseconds(bytes * 1'000'000 / BytesPerSecond);
}

std::uint64_t PlayingBytes(Clock::duration time) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(us, 0)) * BytesPerSecond / 1'000'000;
}

int PollTimeoutMs(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

SinkStatus LostWith(std::string reason) {
    return {SinkStatus::Code::OutputLost, std::move(reason)};
}

// Snapcast takes no stream names from its sources, only from its own control scripts.
class SnapcastSink : public WaveSink {
public:
    explicit SnapcastSink(std::chrono::milliseconds serverBuffer) : serverBuffer_(serverBuffer) {}
    ~SnapcastSink() override { CloseConnection(); }
    SnapcastSink(const SnapcastSink&) = delete;
    SnapcastSink& operator=(const SnapcastSink&) = delete;

    SinkStatus Open(const SinkFormat& format, Clock::time_point until) final;
    SinkStatus Write(std::string_view bytes, std::size_t& taken) final;
    SinkStatus Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) final;
    void Flush() final;
    void Close() final;
    void SetStreamName(const std::string& /*name*/) final {}
    Clock::duration HeardDelay() const final { return serverBuffer_; }
    void Wake() final;
    // The device scales the samples: a Snapcast source has no volume of its own.
    bool SetVolume(std::uint32_t /*volume*/) final { return false; }
    std::optional<std::uint32_t> TakeOutsideVolume() final { return std::nullopt; }

protected:
    // Connects to the server: a non-blocking descriptor in fd_, or why not.
    virtual SinkStatus Connect(Clock::time_point until) = 0;
    // Bytes sent that the server has not read by `now`.
    virtual bool Unread(Clock::time_point now, std::uint64_t& unread) = 0;
    // How many unread bytes the server holds for this side.
    virtual std::uint64_t Capacity() const = 0;
    // Sends what it can now; -1 with errno when the connection failed.
    virtual ssize_t Send(const iovec* pieces, int count) = 0;
    // Takes back what the server has not read yet, where that can be done.
    virtual void DropUnread() = 0;
    // Beyond errors, what poll reports when the server goes.
    virtual short HangUpEvents() const = 0;
    virtual std::string GoneReason() const = 0;
    virtual std::string ServerName() const = 0;
    std::string StalledReason() const {
        return ServerName() + " has taken nothing for " +
               std::to_string(std::chrono::seconds(StallTimeout).count()) + " s";
    }

    // Until `until`, Wake, room in a full connection, or (if watching the connection) the server
    // goes; false if it went.
    bool Sleep(Clock::time_point until, bool watchConnection = true);
    // True (and cleared) if Wake was called since.
    bool Woken() { return wake_.Take(); }
    int WakeFd() const { return wake_.Fd(); }
    void CloseConnection() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    std::uint64_t sent_ = 0; // every byte through fd_, padding too

private:
    // What the server has read of the bytes taken, with `unread` of those sent still to read.
    void Observe(std::uint64_t unread);
    // When to look again: when the server should have read the target, or all that was sent.
    Clock::time_point NextLook(Clock::time_point now, std::uint64_t target) const;
    std::uint64_t RoomWanted() const {
        return std::min(PlayingBytes(RoomWorthWaking), Capacity() / 2);
    }
    std::uint64_t TakenSent() const { return taken_ - takenPending_; }
    // The server has taken nothing for StallTimeout while bytes waited for it.
    bool Stalled(Clock::time_point now, std::uint64_t unread);
    void ForgetStall(Clock::time_point now) {
        full_ = false;
        progressSeen_ = 0;
        progressAt_ = now;
    }

    const Clock::duration serverBuffer_;
    WakeEvent wake_;
    std::string pending_;          // to send before anything else: a partial frame, or padding
    std::size_t takenPending_ = 0; // how many of them are taken bytes (the end of pending_)
    std::uint64_t taken_ = 0;      // every byte taken since Open
    std::uint64_t takenAtFlush_ = 0;
    std::uint64_t sentAtFlush_ = 0; // where the first byte taken after the last flush is sent
    std::uint64_t played_ = 0;
    bool full_ = false;              // the last send found no room in the connection
    std::uint64_t progressSeen_ = 0; // bytes sent plus bytes read of them, when last looked
    Clock::time_point progressAt_;   // when they last grew, or nothing waited for the server
};

SinkStatus SnapcastSink::Open(const SinkFormat& format, Clock::time_point until) {
    if (format.channels != SourceChannels || format.framesPerSecond != SourceFramesPerSecond ||
        format.bitsPerSample != SourceBitsPerSample)
        return {SinkStatus::Code::BadFormat,
                "unsupported sample format: the Snapcast source reads 44100:16:2"};
    if (!wake_.Ok())
        return {SinkStatus::Code::NoMemory, "cannot set up the Snapcast output"};
    Close();
    wake_.Forget();
    ForgetStall(Clock::now());
    SinkStatus status = Connect(until);
    if (!status.Ok())
        CloseConnection();
    return status;
}

SinkStatus SnapcastSink::Write(std::string_view bytes, std::size_t& taken) {
    taken = 0;
    if (fd_ < 0)
        return LostWith(GoneReason());
    std::uint64_t unread = 0;
    if (!Unread(Clock::now(), unread))
        return LostWith(GoneReason());
    const std::uint64_t room = Capacity() - std::min(Capacity(), unread);
    // Sends end on a frame, so a server that runs dry never reads half of one.
    const std::uint64_t total = pending_.size() + bytes.size();
    const std::uint64_t alignedEnd = (sent_ + std::min(room, total)) / FrameBytes * FrameBytes;
    const std::uint64_t sending = alignedEnd > sent_ ? alignedEnd - sent_ : 0;
    ssize_t sent = 0;
    if (sending > 0) {
        const std::size_t first = std::min<std::size_t>(pending_.size(), sending);
        const iovec pieces[] = {{pending_.data(), first},
                                {const_cast<char*>(bytes.data()), sending - first}};
        sent = Send(pieces, 2);
        if (sent < 0)
            return LostWith(GoneReason() + ": " + std::strerror(errno));
        full_ = static_cast<std::uint64_t>(sent) < sending;
    }
    const std::size_t fromPending = std::min(static_cast<std::size_t>(sent), pending_.size());
    pending_.erase(0, fromPending);
    takenPending_ = std::min(takenPending_, pending_.size());
    sent_ += static_cast<std::uint64_t>(sent);
    taken = static_cast<std::size_t>(sent) - fromPending;
    // A block that ends inside a frame leaves that frame's start for the next block to finish.
    const std::size_t rest = bytes.size() - taken;
    const std::uint64_t nextFrame = sent_ / FrameBytes * FrameBytes + FrameBytes;
    if (rest > 0 && sent_ + pending_.size() + rest < nextFrame) {
        pending_.append(bytes.substr(taken));
        takenPending_ += rest;
        taken += rest;
    }
    taken_ += taken;
    return {};
}

void SnapcastSink::Observe(std::uint64_t unread) {
    const std::uint64_t sentRead = sent_ - std::min(sent_, unread);
    const std::uint64_t consumed =
        takenAtFlush_ + (sentRead > sentAtFlush_ ? sentRead - sentAtFlush_ : 0);
    played_ = std::max(played_, std::min(consumed, TakenSent()));
    // The start of a frame left for a next block is read with it, if one comes.
    if (played_ >= TakenSent())
        played_ = taken_;
}

Clock::time_point SnapcastSink::NextLook(Clock::time_point now, std::uint64_t target) const {
    // Bytes not sent yet cannot be read: until there is room for them, there is nothing to see.
    const std::uint64_t next = std::min(target, TakenSent());
    if (next <= played_)
        return now + LongestSleep;
    return now + std::max<Clock::duration>(PlayingTime(next - played_), ShortestSleep);
}

SinkStatus SnapcastSink::Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) {
    for (;;) {
        if (fd_ < 0)
            return LostWith(GoneReason());
        const Clock::time_point now = Clock::now();
        std::uint64_t unread = 0;
        if (!Unread(now, unread))
            return LostWith(GoneReason());
        if (Stalled(now, unread))
            return LostWith(StalledReason());
        Observe(unread);
        const std::uint64_t room = full_ ? 0 : Capacity() - std::min(Capacity(), unread);
        if (played_ >= target || Woken() || (forRoom && room >= RoomWanted()))
            break;
        Clock::time_point wakeAt =
            std::min({now + LongestSleep, NextLook(now, target), progressAt_ + StallTimeout});
        if (forRoom)
            wakeAt = std::min(wakeAt, now + std::max<Clock::duration>(
                                                PlayingTime(RoomWanted() - room), ShortestSleep));
        if (!Sleep(wakeAt))
            return LostWith(GoneReason());
    }
    played = played_;
    return {};
}

bool SnapcastSink::Stalled(Clock::time_point now, std::uint64_t unread) {
    const std::uint64_t progress = sent_ + (sent_ - std::min(sent_, unread));
    if (progress != progressSeen_ || (unread == 0 && !full_)) {
        progressSeen_ = progress;
        progressAt_ = now;
    }
    return now - progressAt_ >= StallTimeout;
}

bool SnapcastSink::Sleep(Clock::time_point until, bool watchConnection) {
    const short room = full_ ? POLLOUT : 0;
    std::array<pollfd, 2> fds{
        {{wake_.Fd(), POLLIN, 0}, {fd_, static_cast<short>(HangUpEvents() | room), 0}}};
    const nfds_t count = watchConnection && fd_ >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, PollTimeoutMs(until)) < 0)
        return true;
    if ((fds[0].revents & POLLIN) != 0)
        wake_.Drain();
    if ((fds[1].revents & room) != 0)
        full_ = false;
    return count == 1 || (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL | HangUpEvents())) == 0;
}

void SnapcastSink::Flush() {
    if (fd_ >= 0)
        DropUnread();
    // Bytes the server got part of a frame of are finished with silence.
    pending_.assign((FrameBytes - sent_ % FrameBytes) % FrameBytes, '\0');
    takenPending_ = 0;
    takenAtFlush_ = taken_;
    sentAtFlush_ = sent_ + pending_.size();
    played_ = taken_;
    ForgetStall(Clock::now());
}

void SnapcastSink::Close() {
    CloseConnection();
    sent_ = 0;
    pending_.clear();
    takenPending_ = 0;
    taken_ = 0;
    takenAtFlush_ = 0;
    sentAtFlush_ = 0;
    played_ = 0;
}

void SnapcastSink::Wake() {
    wake_.Signal();
}

// A pipe with no reader raises SIGPIPE on a write, which would end the program: the signal is
// held back while writing, and taken when the write failed for it.
ssize_t WriteWithoutSignal(int fd, const iovec* pieces, int count) {
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    ssize_t written = 0;
    while ((written = ::writev(fd, pieces, count)) < 0 && errno == EINTR) {
    }
    const int error = errno;
    if (written < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

class PipeSink final : public SnapcastSink {
public:
    PipeSink(std::string path, std::chrono::milliseconds serverBuffer)
        : SnapcastSink(serverBuffer), path_(std::move(path)) {}

private:
    // A server with no writer opens the pipe only for a moment now and then, so this side opens
    // it with a reader of its own, lets that go, and waits for the server's reader to come.
    SinkStatus Connect(Clock::time_point until) override {
        const int placeholder = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (placeholder >= 0) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ::close(placeholder);
        }
        if (fd_ < 0)
            return LostWith(path_ + ": " + std::strerror(errno));
        struct stat status {};
        if (::fstat(fd_, &status) != 0 || !S_ISFIFO(status.st_mode))
            return {SinkStatus::Code::NoMemory, path_ + " is not a pipe"};
        while (!HasReader()) {
            if (Clock::now() >= until)
                return LostWith(GoneReason());
            if (Woken())
                return LostWith("interrupted");
            Sleep(std::min(until, Clock::now() + ReaderRetry), false);
        }
        // A smaller pipe only wakes the writer more often.
        ::fcntl(fd_, F_SETPIPE_SZ, WantedPipeBytes);
        const int size = ::fcntl(fd_, F_GETPIPE_SZ);
        capacity_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        return {};
    }

    bool HasReader() const {
        pollfd writer{fd_, POLLOUT, 0};
        return ::poll(&writer, 1, 0) >= 0 && (writer.revents & POLLERR) == 0;
    }

    bool Unread(Clock::time_point /*now*/, std::uint64_t& unread) override {
        int inPipe = 0;
        if (::ioctl(fd_, FIONREAD, &inPipe) != 0)
            return false;
        unread = static_cast<std::uint64_t>(std::max(inPipe, 0));
        return true;
    }

    std::uint64_t Capacity() const override { return capacity_; }

    ssize_t Send(const iovec* pieces, int count) override {
        const ssize_t written = WriteWithoutSignal(fd_, pieces, count);
        return written < 0 && errno == EAGAIN ? 0 : written;
    }

    // Read out from this side; reads of whole frames keep the server's stream on its frames.
    void DropUnread() override {
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0)
            return;
        std::array<char, 65536> dropped{};
        while (::read(reader, dropped.data(), dropped.size()) > 0) {
        }
        ::close(reader);
    }

    short HangUpEvents() const override { return 0; }
    std::string GoneReason() const override { return "no Snapcast server reads " + path_; }
    std::string ServerName() const override { return "the Snapcast server reading " + path_; }

    const std::string path_;
    std::uint64_t capacity_ = 0;
};

class TcpSink final : public SnapcastSink {
public:
    TcpSink(std::shared_ptr<HostLookup> server, std::string host, std::uint16_t port,
            std::chrono::milliseconds serverBuffer)
        : SnapcastSink(serverBuffer), server_(std::move(server)), host_(std::move(host)),
          port_(port) {}

private:
    SinkStatus Connect(Clock::time_point until) override {
        std::string reason;
        const std::vector<HostAddress> addresses = server_->Addresses(until, WakeFd(), reason);
        if (addresses.empty())
            return LostWith(reason);
        for (const HostAddress& address : addresses) {
            if (ConnectTo(address, until, reason))
                break;
        }
        if (fd_ < 0) {
            server_->Failed();
            return LostWith(Address() + ": " + reason);
        }
        // Left to grow, the kernel takes many seconds from a server that has stopped reading.
        const int sendBuffer = BytesPerSecond;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        anchorAt_ = Clock::now();
        anchorSent_ = 0;
        return {};
    }

    bool ConnectTo(const HostAddress& address, Clock::time_point until, std::string& reason) {
        fd_ = ::socket(address.family, address.socketType | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       address.protocol);
        if (fd_ < 0) {
            reason = std::strerror(errno);
            return false;
        }
        int error =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address.address), address.size) == 0
                ? 0
                : errno;
        while (error == EINPROGRESS) {
            pollfd connecting{fd_, POLLOUT, 0};
            if (::poll(&connecting, 1, std::min(PollTimeoutMs(until), 20)) > 0) {
                socklen_t size = sizeof error;
                if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            } else if (Clock::now() >= until) {
                error = ETIMEDOUT;
            } else if (Woken()) {
                error = EINTR;
            }
        }
        if (error == 0)
            return true;
        reason = std::strerror(error);
        CloseConnection();
        return false;
    }

    // The server reads in real time from the first byte it gets, and waits while none comes.
    std::uint64_t SentRead(Clock::time_point now) const {
        return std::min(sent_, anchorSent_ + PlayingBytes(now - anchorAt_));
    }

    bool Unread(Clock::time_point now, std::uint64_t& unread) override {
        unread = sent_ - SentRead(now);
        return true;
    }

    std::uint64_t Capacity() const override { return PlayingBytes(TcpLead); }

    ssize_t Send(const iovec* pieces, int count) override {
        const Clock::time_point now = Clock::now();
        if (SentRead(now) >= sent_) { // ran dry: the server reads on from this byte now
            anchorAt_ = now;
            anchorSent_ = sent_;
        }
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(pieces);
        message.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t written = 0;
        while ((written = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 &&
               errno == EINTR) {
        }
        return written < 0 && errno == EAGAIN ? 0 : written;
    }

    // What went out is the server's: it is heard, and the next bytes come after it.
    void DropUnread() override {}

    short HangUpEvents() const override { return POLLRDHUP; }
    std::string GoneReason() const override { return ServerName() + " is gone"; }
    std::string ServerName() const override { return "the Snapcast server at " + Address(); }
    std::string Address() const { return host_ + ":" + std::to_string(port_); }

    const std::shared_ptr<HostLookup> server_;
    const std::string host_;
    const std::uint16_t port_;
    Clock::time_point anchorAt_; // when the server began reading byte anchorSent_
    std::uint64_t anchorSent_ = 0;
};

} // namespace

std::unique_ptr<WaveSink> MakeSnapcastPipeSink(std::string pipePath,
                                               std::chrono::milliseconds serverBuffer) {
    return std::make_unique<PipeSink>(std::move(pipePath), serverBuffer);
}

SnapcastTcpSinkFactory::SnapcastTcpSinkFactory(std::string host, std::uint16_t port,
                                               std::chrono::milliseconds serverBuffer)
    : server_(std::make_shared<HostLookup>(host, port)), host_(std::move(host)), port_(port),
      serverBuffer_(serverBuffer) {}

std::unique_ptr<WaveSink> SnapcastTcpSinkFactory::operator()() const {
    return std::make_unique<TcpSink>(server_, host_, port_, serverBuffer_);
}

} // namespace sonrel
