// The Snapcast sink against a stand-in for the server's source, which this test is: it reads the
// pipe at a steady pace, or takes the TCP connection and reads all that comes, and notes when
// each byte arrived, so a block's done can be held against its read.
#include "platform/sound/SnapcastSink.h"

#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonrel {
namespace {

using test::Samples;
using test::TempFolder;
using Clock = WaveSink::Clock;
using namespace std::chrono_literals;

constexpr SinkFormat PlayerFormat{2, 44100, 16};
// A frame is 4 bytes, 2 channels of 16 bits, and 44,100 of them a second make 176,400. This has to
// change with PlayerFormat, since PlayingTime and the reader's pace count by it.
constexpr std::uint64_t BytesPerSecond = 176'400;
constexpr std::chrono::milliseconds ServerBuffer{300};

// Multiplies before it divides, so integer arithmetic keeps whole microseconds: 88,200 bytes give
// 88,200,000,000 / 176,400 = 500,000 us.
Clock::duration PlayingTime(std::uint64_t bytes) {
    return std::chrono::microseconds(bytes * 1'000'000 / BytesPerSecond);
}

// The server's side: a thread that reads what the sink sends and notes, before each read, the
// time and how much had come before it.
class Source {
public:
    // The moment a byte left the pipe or socket is known only to lie between two stamps. A check
    // for too early uses the first and a check for too far ahead the second, so a slow reader
    // thread cannot fail either.
    struct Read {
        Clock::time_point before; // the read began after this
        Clock::time_point after;  // and ended before this
        std::uint64_t total;      // bytes read by its end
    };

    // The reading thread uses members of this base, so a derived destructor has to call Stop and
    // join it before they are destroyed.
    virtual ~Source() = default;
    virtual std::string Name() const = 0;
    virtual std::unique_ptr<WaveSink> MakeSink() const = 0;
    // Starts reading from the next connection; until then the sink finds no server.
    virtual void Start() = 0;
    // Goes away as a killed server does.
    virtual void Stop() = 0;

    std::string Bytes() const {
        const std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::vector<Read> Reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }
    bool WaitForBytes(std::size_t count) const {
        const auto deadline = Clock::now() + 20s;
        while (Bytes().size() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return Bytes().size() >= count;
    }
    // Until what the server has read ends with `tail`; false after 20 s without.
    bool WaitForEnding(const std::string& tail) const {
        const auto deadline = Clock::now() + 20s;
        while (!Bytes().ends_with(tail) && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return Bytes().ends_with(tail);
    }
    // 0 stops reading: what comes waits, as in a server that is stuck.
    void SetPace(double timesRealTime) { pace_ = timesRealTime; }

protected:
    // Reads from fd until it ends or `running` is cleared, at the pace set.
    void ReadAll(int fd, const std::atomic<bool>& running) {
        Clock::time_point paceFrom = Clock::now();
        std::uint64_t readSincePace = 0;
        double pace = pace_;
        std::vector<char> piece(65536);
        while (running) {
            // A new pace starts a new budget. Otherwise time spent stopped would be credited at
            // the new rate: one second at 0 and then pace 4 would allow 705,600 bytes at once.
            if (pace != pace_) {
                pace = pace_;
                paceFrom = Clock::now();
                readSincePace = 0;
            }
            std::size_t want = piece.size();
            if (pace > 0) {
                // The budget is what the pace allows by now plus 3,528 bytes, less what was read.
                // At pace 4, after 10 ms with nothing read, that is 7,056 + 3,528 = 10,584 bytes.
                // The max with 0 keeps a negative double out of the unsigned cast, and / 4 * 4
                // rounds down to whole frames.
                const auto elapsed = std::chrono::duration<double>(Clock::now() - paceFrom);
                const double due = elapsed.count() * pace * BytesPerSecond + 3528;
                want = std::min<std::size_t>(
                    want, static_cast<std::size_t>(std::max(0.0, due - readSincePace)) / 4 * 4);
            }
            pollfd readable{fd, POLLIN, 0};
            // At pace 0 the poll is skipped, so an ended stream goes unnoticed until the pace is
            // raised. The waits are short so that a cleared running flag is seen within about 10
            // ms.
            if (pace == 0 || want == 0 || ::poll(&readable, 1, 5) <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            const Clock::time_point before = Clock::now();
            const ssize_t count = ::read(fd, piece.data(), want);
            // The writer closed its end. PipeSource's thread then ends until the next Start, while
            // TcpSource goes back to accepting.
            if (count == 0)
                return;
            // The pipe is opened non-blocking, so a read can find nothing even after poll reported
            // something. That and a signal are retried; other errors end the reading like a close.
            if (count < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return;
            }
            readSincePace += static_cast<std::uint64_t>(count);
            // One lock covers both appends, so total matches the bytes held. Waiting for the lock
            // can only move the second stamp later, which keeps it an upper bound.
            const std::lock_guard lock(mutex_);
            bytes_.append(piece.data(), static_cast<std::size_t>(count));
            reads_.push_back({before, Clock::now(), bytes_.size()});
        }
    }

private:
    mutable std::mutex mutex_;
    std::string bytes_;
    std::vector<Read> reads_;
    std::atomic<double> pace_ = 4.0;
};

// A FIFO read as a Snapcast pipe source reads it: opened without waiting for a writer.
class PipeSource final : public Source {
public:
    PipeSource() { ::mkfifo(path_.c_str(), 0600); }
    ~PipeSource() override { Stop(); }

    std::string Name() const override { return "pipe"; }
    std::unique_ptr<WaveSink> MakeSink() const override {
        return MakeSnapcastPipeSink(path_, ServerBuffer);
    }
    void Start() override {
        // Opened on the caller's thread, so the pipe has a reader by the time Start returns.
        // O_NONBLOCK also holds for the reads in ReadAll.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        running_ = true;
        thread_ = std::thread([this] { ReadAll(fd_, running_); });
    }
    // The thread is joined before the descriptor is closed, so it cannot read from a number
    // already closed or reused. With no reading end left, a write to the pipe fails with EPIPE. A
    // second call finds nothing to join or close, which the destructor relies on after a test has
    // stopped the source.
    void Stop() override {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    const std::string& Path() const { return path_; }
    // Bytes written and not read yet.
    int Unread() const {
        int count = 0;
        ::ioctl(fd_, FIONREAD, &count);
        return count;
    }

private:
    TempFolder folder_;
    std::string path_ = folder_ / "fifo";
    int fd_ = -1;
    std::atomic<bool> running_ = false;
    std::thread thread_;
};

// A TCP source in server mode on a loopback port of its own: one connection at a time.
class TcpSource final : public Source {
public:
    // Port 0 makes the system pick a free port; its number is read back and kept for the life of
    // the source. A sink made once therefore finds the server on the same port after a Stop and
    // Start.
    TcpSource() {
        const int probe = Listen(0);
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        ::close(probe);
    }
    ~TcpSource() override { Stop(); }

    std::string Name() const override { return "tcp"; }
    std::unique_ptr<WaveSink> MakeSink() const override {
        return SnapcastTcpSinkFactory("127.0.0.1", port_, ServerBuffer)();
    }
    void Start() override {
        listener_ = Listen(port_);
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                pollfd incoming{listener_, POLLIN, 0};
                if (::poll(&incoming, 1, 5) <= 0)
                    continue;
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    continue;
                ReadAll(connection, running_);
                ::close(connection);
            }
        });
    }
    void Stop() override {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

private:
    static int Listen(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets a later Start bind the same port while closed connections of the last
        // run still linger in the kernel.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        return fd;
    }

    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> running_ = false;
    std::thread thread_;
};

// Plays blocks as the device thread does: hands the sink what it takes, waits for room or for
// the first block not yet heard, and notes when each was done.
struct Played {
    std::vector<std::uint64_t> ends; // where each block ends in the bytes taken
    std::vector<Clock::time_point> doneAt;
    int turns = 0; // of the loop that writes and waits
};

SinkStatus PlayBlocks(WaveSink& sink, const std::vector<std::string>& blocks, Played& played) {
    std::size_t next = 0;
    std::size_t offset = 0;
    std::uint64_t handed = 0;
    std::uint64_t heard = 0;
    while (played.doneAt.size() < blocks.size()) {
        ++played.turns;
        while (next < blocks.size()) {
            std::size_t taken = 0;
            if (SinkStatus status =
                    sink.Write(std::string_view(blocks[next]).substr(offset), taken);
                !status.Ok())
                return status;
            offset += taken;
            handed += taken;
            if (offset < blocks[next].size())
                break;
            played.ends.push_back(handed);
            ++next;
            offset = 0;
        }
        const std::size_t head = played.doneAt.size();
        const std::uint64_t target =
            head < played.ends.size() ? played.ends[head] : handed + blocks[next].size() - offset;
        if (SinkStatus status = sink.Wait(target, next < blocks.size(), heard); !status.Ok())
            return status;
        while (played.doneAt.size() < played.ends.size() &&
               heard >= played.ends[played.doneAt.size()])
            played.doneAt.push_back(Clock::now());
    }
    return {};
}

std::vector<std::string> Blocks(std::initializer_list<std::size_t> sizes) {
    std::vector<std::string> blocks;
    std::uint32_t seed = 0;
    for (const std::size_t size : sizes)
        blocks.push_back(Samples(size, ++seed));
    return blocks;
}

std::string Joined(const std::vector<std::string>& blocks) {
    std::string joined;
    for (const std::string& block : blocks)
        joined += block;
    return joined;
}

// The first read by whose end the source held `bytes`.
const Source::Read* ReadHolding(const std::vector<Source::Read>& reads, std::uint64_t bytes) {
    // Totals only grow, so the first match is the earliest read. The pointer leads into the
    // caller's vector, which has to outlive it; null means that not enough was read.
    for (const Source::Read& read : reads)
        if (read.total >= bytes)
            return &read;
    return nullptr;
}

// The parameter is a factory and not a source, so each test starts with a pipe or port of its own
// and empty records.
class SnapcastSinkTest : public ::testing::TestWithParam<std::function<std::unique_ptr<Source>()>> {
protected:
    std::unique_ptr<Source> source_ = GetParam()();
};

// More than the pipe holds, so the sink waits for room too; all but the last end inside a frame.
TEST_P(SnapcastSinkTest, TheSourceGetsEveryByteInOrderAndABlockIsDoneOnceRead) {
    source_->Start();
    const std::unique_ptr<WaveSink> sink = source_->MakeSink();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    const std::vector<std::string> blocks = Blocks({176'401, 88'199, 264'602, 88'198});
    Played played;
    const SinkStatus status = PlayBlocks(*sink, blocks, played);
    ASSERT_TRUE(status.Ok()) << status.reason;
    const std::string expected = Joined(blocks);
    ASSERT_TRUE(source_->WaitForBytes(expected.size()));
    EXPECT_EQ(source_->Bytes(), expected) << "bytes lost, added or out of order";

    const std::vector<Source::Read> reads = source_->Reads();
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const Source::Read* read = ReadHolding(reads, played.ends[block]);
        ASSERT_NE(read, nullptr);
        EXPECT_GE(played.doneAt[block], read->before)
            << "block " << block << " was done before the server read it";
    }
    EXPECT_EQ(sink->HeardDelay(), ServerBuffer) << "the rooms hear it the server's buffer later";
    sink->Close();
}

// A TCP source takes all that comes, so the sink counts its bytes read at the pace they play.
TEST(SnapcastTcpSinkTest, TheSinkPacesItselfByItsOwnClock) {
    TcpSource source;
    source.SetPace(1000);
    source.Start();
    const std::unique_ptr<WaveSink> sink = source.MakeSink();
    const Clock::time_point opening = Clock::now();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    Played played;
    ASSERT_TRUE(PlayBlocks(*sink, Blocks({176'400, 176'400, 88'200, 176'400}), played).Ok());
    for (std::size_t block = 0; block < played.ends.size(); ++block)
        EXPECT_GE(played.doneAt[block], opening + PlayingTime(played.ends[block]))
            << "block " << block << " was done before the server could have read it";
    for (const Source::Read& read : source.Reads())
        ASSERT_LE(read.total, (read.after - opening + 1s) / 1us * BytesPerSecond / 1'000'000)
            << "the sink ran more than a second ahead of real time";
}

TEST_P(SnapcastSinkTest, AfterAFlushAllTakenCountsAsPlayedAndTheNextBytesFollowOnAWholeFrame) {
    source_->SetPace(0);
    source_->Start();
    const std::unique_ptr<WaveSink> sink = source_->MakeSink();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    const std::string first = Samples(10'002, 1); // ends inside a frame
    std::size_t taken = 0;
    ASSERT_TRUE(sink->Write(first, taken).Ok());
    ASSERT_EQ(taken, first.size());

    sink->Flush();
    std::uint64_t played = 0;
    ASSERT_TRUE(sink->Wait(first.size(), false, played).Ok());
    EXPECT_EQ(played, first.size());

    const std::string second = Samples(8'000, 2);
    ASSERT_TRUE(sink->Write(second, taken).Ok());
    ASSERT_EQ(taken, second.size());
    source_->SetPace(1000);
    // What came before it is read first, in pieces: wait for all of it.
    ASSERT_TRUE(source_->WaitForEnding(second));
    const std::string bytes = source_->Bytes();
    EXPECT_EQ(bytes.size() % 4, 0U) << "the server's stream left its frames";
    ASSERT_GE(bytes.size(), second.size());
    EXPECT_EQ(bytes.substr(bytes.size() - second.size()), second);
    EXPECT_EQ(bytes.substr(0, bytes.size() - second.size()),
              first.substr(0, bytes.size() - second.size()))
        << "only what was sent before the flush comes before";
}

TEST(SnapcastPipeSinkTest, AFlushTakesBackWhatThePipeHolds) {
    PipeSource source;
    source.SetPace(0);
    source.Start();
    const std::unique_ptr<WaveSink> sink = source.MakeSink();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    // Less than the 65,536 bytes a Linux pipe holds by default, so a single write can leave all of
    // it in the pipe.
    const std::string first = Samples(50'000, 1);
    std::size_t taken = 0;
    ASSERT_TRUE(sink->Write(first, taken).Ok());
    ASSERT_EQ(source.Unread(), 50'000);
    sink->Flush();
    EXPECT_EQ(source.Unread(), 0) << "the pipe still holds bytes the reset dropped";
    const std::string second = Samples(8'000, 2);
    ASSERT_TRUE(sink->Write(second, taken).Ok());
    source.SetPace(1000);
    ASSERT_TRUE(source.WaitForBytes(second.size()));
    EXPECT_EQ(source.Bytes(), second);
}

TEST_P(SnapcastSinkTest, ASourceThatGoesIsAnOutputLostAndOneThatComesBackPlaysAgain) {
    // One sink goes through all four opens, so state left over from an earlier one would show in
    // the next.
    const std::unique_ptr<WaveSink> sink = source_->MakeSink();
    const SinkStatus nobody = sink->Open(PlayerFormat, Clock::now() + 100ms);
    EXPECT_EQ(nobody.code, SinkStatus::Code::OutputLost);
    EXPECT_FALSE(nobody.reason.empty());
    std::printf("[ figures  ] %s with no server: %s\n", source_->Name().c_str(),
                nobody.reason.c_str());

    source_->Start();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    std::size_t taken = 0;
    ASSERT_TRUE(sink->Write(Samples(40'000, 1), taken).Ok());
    ASSERT_TRUE(source_->WaitForBytes(4'000));
    source_->Stop();
    std::uint64_t played = 0;
    // The target lies at 1,764,000 bytes while at most 40,000 were taken, so playing on cannot end
    // this wait; the loss has to.
    EXPECT_EQ(sink->Wait(BytesPerSecond * 10, false, played).code, SinkStatus::Code::OutputLost)
        << "a wait did not see the server go";
    sink->Close();

    // Gone between two calls: the write finds it, and a pipe's SIGPIPE ends nothing.
    source_->Start();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    ASSERT_TRUE(sink->Write(Samples(4'000, 1), taken).Ok());
    source_->Stop();
    SinkStatus lost;
    for (int write = 0; write < 100 && lost.Ok(); ++write) { // TCP hears of it on the second
        lost = sink->Write(Samples(40'000, 2), taken);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(lost.code, SinkStatus::Code::OutputLost) << "a write did not see the server go";
    sink->Close();

    source_->Start();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    // PlayBlocks waits for position 30,000 counted from this open, so a count carried over by the
    // sink would not match.
    const std::vector<std::string> blocks = Blocks({30'000});
    Played again;
    ASSERT_TRUE(PlayBlocks(*sink, blocks, again).Ok());
    EXPECT_EQ(again.ends, std::vector<std::uint64_t>{30'000}) << "positions count from 0 again";
}

// A server stuck with the connection open: the writer sleeps until there is room, and a few
// seconds without a byte taken are an output lost; once the server reads again, a new open plays.
TEST_P(SnapcastSinkTest, AServerThatStopsReadingIsLostWhileTheWriterSleeps) {
    source_->Start();
    const std::unique_ptr<WaveSink> sink = source_->MakeSink();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
        source_->WaitForBytes(BytesPerSecond);
        stoppedAt = Clock::now();
        source_->SetPace(0);
    });
    const std::vector<std::string> endless(200, Samples(176'400, 7)); // more than any buffer holds
    Played stuck;
    const SinkStatus lost = PlayBlocks(*sink, endless, stuck);
    stopper.join();
    EXPECT_EQ(lost.code, SinkStatus::Code::OutputLost) << "a stuck server was never lost";
    EXPECT_NE(lost.reason.find("has taken nothing"), std::string::npos) << lost.reason;
    EXPECT_LT(stuck.turns, 200) << "the writer spun instead of waiting for room";
    std::printf("[ figures  ] %s: lost %lld ms after the server stopped reading, %d turns, %zu "
                "blocks taken meanwhile (%s)\n",
                source_->Name().c_str(), static_cast<long long>((Clock::now() - stoppedAt) / 1ms),
                stuck.turns, stuck.ends.size(), lost.reason.c_str());
    sink->Close();

    source_->SetPace(1000);
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    const std::vector<std::string> blocks = Blocks({30'000, 40'000});
    Played again;
    ASSERT_TRUE(PlayBlocks(*sink, blocks, again).Ok());
    ASSERT_TRUE(source_->WaitForBytes(70'000));
    const std::string bytes = source_->Bytes();
    EXPECT_EQ(bytes.substr(bytes.size() - 70'000), Joined(blocks)) << "the rotation did not go on";
}

TEST_P(SnapcastSinkTest, WakeEndsAWaitForAFarBlockAtOnce) {
    source_->Start();
    const std::unique_ptr<WaveSink> sink = source_->MakeSink();
    ASSERT_TRUE(sink->Open(PlayerFormat, Clock::now() + 5s).Ok());
    std::size_t taken = 0;
    ASSERT_TRUE(sink->Write(Samples(40'000, 1), taken).Ok());
    std::uint64_t played = 0;
    // The wait runs on a thread of its own and writes played, which is therefore read only after
    // get() has returned.
    std::future<SinkStatus> waiting = std::async(
        std::launch::async, [&] { return sink->Wait(BytesPerSecond * 3600, false, played); });
    std::this_thread::sleep_for(50ms);
    sink->Wake();
    // The target is an hour of sound away, so an end within 10 seconds has to come from Wake.
    // Without one, the future's destructor would block until the wait returns, hence the Stop.
    const bool ended = waiting.wait_for(10s) == std::future_status::ready;
    if (!ended)
        source_->Stop(); // so that the wait ends at all
    ASSERT_TRUE(ended) << "Wake did not end the wait";
    EXPECT_TRUE(waiting.get().Ok());
    EXPECT_LE(played, taken);
}

// The source is not started, so the open faces no reader and a deadline an hour off. A woken Wait
// returns Ok, but a woken Open has no output to offer and reports OutputLost.
TEST(SnapcastPipeSinkTest, WakeEndsAnOpenThatWaitsForAReader) {
    PipeSource source;
    const std::unique_ptr<WaveSink> sink = source.MakeSink();
    std::future<SinkStatus> opening = std::async(
        std::launch::async, [&] { return sink->Open(PlayerFormat, Clock::now() + 3600s); });
    std::this_thread::sleep_for(50ms);
    sink->Wake();
    const bool ended = opening.wait_for(10s) == std::future_status::ready;
    if (!ended)
        source.Start(); // so that the open ends at all
    ASSERT_TRUE(ended) << "Wake did not end the open";
    EXPECT_EQ(opening.get().code, SinkStatus::Code::OutputLost);
}

TEST(SnapcastPipeSinkTest, AnOpenWaitsForAReaderThatComesLate) {
    PipeSource source;
    const std::unique_ptr<WaveSink> sink = source.MakeSink();
    std::future<SinkStatus> opening = std::async(
        std::launch::async, [&] { return sink->Open(PlayerFormat, Clock::now() + 20s); });
    // These 100 ms pass without a reader, so the open has to keep trying and not settle for its
    // first failure.
    std::this_thread::sleep_for(100ms);
    source.Start();
    EXPECT_TRUE(opening.get().Ok());
}

TEST(SnapcastPipeSinkTest, OnlyTheSourceFormatOnAPipeOpens) {
    TempFolder folder;
    const std::string file = folder.Write("file", "");
    // The path is a plain file in all three rows. The first two show that a wrong format is
    // reported ahead of the wrong path, the third that the right format still needs a pipe.
    const struct {
        const char* name;
        SinkFormat format;
        std::string path;
        SinkStatus::Code code;
    } rows[] = {
        {"another rate", {2, 48000, 16}, file, SinkStatus::Code::BadFormat},
        {"mono", {1, 44100, 16}, file, SinkStatus::Code::BadFormat},
        {"a plain file", PlayerFormat, file, SinkStatus::Code::NoMemory},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SinkStatus status =
            MakeSnapcastPipeSink(row.path, ServerBuffer)->Open(row.format, Clock::now() + 1s);
        EXPECT_EQ(status.code, row.code);
        EXPECT_FALSE(status.reason.empty());
    }
}

// Runs the suite once per source. The names go by index, so they must keep the order of the
// factories.
INSTANTIATE_TEST_SUITE_P(Sources, SnapcastSinkTest,
                         ::testing::Values([] { return std::unique_ptr<Source>(new PipeSource); },
                                           [] { return std::unique_ptr<Source>(new TcpSource); }),
                         [](const auto& info) { return info.index == 0 ? "Pipe" : "Tcp"; });

} // namespace
} // namespace sonrel
