// TEnhWaveOut playing through a real sound server: the private test server's null sink, whose
// monitor gives back exactly the bytes played.
#include "audio/EnhWave.h"
#include "platform/sound/PulseSink.h"
#include "platform/sound/WaveSink.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FlushSlack.h"
#include "tests/support/HeardInOrder.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/QueueWalk.h"
#include "tests/support/Samples.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonrel {
namespace {

using test::MonitorRecorder;
using test::ProcessEventsFor;
using test::ProcessEventsUntil;
using test::RandomBytes;
using test::ScopedPulseServer;
using test::SilentSocket;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 44'100 frames a second, each of two 16-bit samples and so 4 bytes long: 44'100 * 4 = 176'400.
constexpr std::size_t BytesPerSecond = 176'400;

// Leaves checking Opened() to the caller, because one test here needs the open to fail.
void OpenPlayerFormat(TEnhWaveOut& wave) {
    wave.channels = 2;
    wave.samples = 44100;
    wave.SampleBits = 16;
    wave.Open();
}

// Where the played bytes begin in the recording, once it holds `length` bytes from there on.
std::optional<std::size_t> WaitForPlayed(const MonitorRecorder& recorder,
                                         const std::string& expected, std::size_t length) {
    // The first 64 bytes serve only to find the place; the bytes after them are not compared here,
    // so callers walk the recording themselves.
    const std::string head = expected.substr(0, 64);
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const std::string recording = recorder.Bytes();
        const std::size_t start = recording.find(head);
        // The head can arrive well before the rest, so the start is returned only once `length`
        // bytes have been recorded from it on.
        if (start != std::string::npos && recording.size() >= start + length)
            return start;
        // Sleeping does not run the event loop, so done notifications that arrive meanwhile wait
        // until the test processes events.
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// Looks at the half-open range [from, to). An empty range counts as silent, and `to` must not
// exceed the recording's size.
bool SilentFrom(const std::string& recording, std::size_t from, std::size_t to) {
    return std::all_of(recording.begin() + from, recording.begin() + to,
                       [](char byte) { return byte == '\0'; });
}

class EnhWaveOutOnTheSoundServer : public ::testing::Test {
private:
    // A fixture member outlives the locals of a test body, so the factory object still exists when
    // a test's TEnhWaveOut is destroyed.
    const ScopedWaveSinkFactory output_{&MakePulseSink};
};

TEST_F(EnhWaveOutOnTheSoundServer, TheMonitorHearsExactlyTheBlocksWrittenInOrderEachDoneOnceHeard) {
    MonitorRecorder recorder;
    TEnhWaveOut wave;
    std::vector<const WAVEHDR*> queueAtDone;
    std::vector<std::size_t> recordedAtDone;
    // Notes the head of the queue and the size of the recording at the moment of each done; both
    // are judged later, when the whole recording is there.
    wave.OnDone = [&](void*) {
        queueAtDone.push_back(wave.Queue());
        recordedAtDone.push_back(recorder.Size());
    };
    OpenPlayerFormat(wave);
    ASSERT_TRUE(wave.Opened()) << waveOutOpenErrorText();

    // Half a second each; all but the last end inside a frame, which must go out whole.
    const std::size_t blockBytes[] = {88'201, 88'199, 88'202, 88'198};
    std::string expected;
    unsigned seed = 0;
    for (const std::size_t bytesInBlock : blockBytes) {
        const std::string bytes = RandomBytes(bytesInBlock, ++seed);
        expected += bytes;
        wave.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    // Taken before the event loop runs, while all four headers are still queued. Later they are
    // freed, and only their addresses are compared.
    const std::vector<const WAVEHDR*> written = test::QueueOf(wave);

    ASSERT_TRUE(ProcessEventsUntil([&] { return queueAtDone.size() == 4; }, 15s));
    // The wait above ends at the fourth done; this extra time lets a surplus one show up as a
    // fifth entry in queueAtDone.
    ProcessEventsFor(50ms);
    EXPECT_EQ(queueAtDone,
              (std::vector<const WAVEHDR*>{written[1], written[2], written[3], nullptr}))
        << "one OnDone per block, each after its own block was freed";

    const std::optional<std::size_t> start = WaitForPlayed(recorder, expected, expected.size());
    ASSERT_TRUE(start.has_value()) << "the blocks never reached the monitor";
    const std::string recording = recorder.Bytes();
    const test::InOrder heard = test::WalkInOrder(recording, *start, expected);
    EXPECT_EQ(heard.matched, expected.size())
        << "the recording differs from the blocks at byte " << heard.matched;
    EXPECT_TRUE(SilentFrom(recording, 0, *start)) << "only silence before the first block";
    // A block is done once heard: the monitor holds it, but for what it has not delivered yet.
    std::size_t end = 0;
    for (std::size_t block = 0; block < std::size(blockBytes); ++block) {
        // Runs through 88'201, 176'400, 264'602 and 352'800, the offsets in `expected` at which
        // the blocks end.
        end += blockBytes[block];
        // Rounded down to a whole 4-byte frame, since the odd last bytes of a block share a frame
        // with the first bytes of the next: an offset of 88'201 counts as 88'200.
        EXPECT_GE(recordedAtDone[block] + test::FlushSlackBytes(),
                  heard.RecordingOffset(end) / 4 * 4)
            << "block " << block << " came back before it was heard";
    }
    std::printf("[ figures  ] %zu of %zu bytes matched, after %zu bytes of leading silence\n",
                heard.matched, expected.size(), *start);
    test::PrintLosses(heard);
    wave.Close();
    EXPECT_FALSE(wave.Opened());
}

TEST_F(EnhWaveOutOnTheSoundServer, AResetSilencesTheBlockInHandAtOnce) {
    MonitorRecorder recorder;
    TEnhWaveOut wave;
    int dones = 0;
    wave.OnDone = [&](void*) { ++dones; };
    OpenPlayerFormat(wave);
    ASSERT_TRUE(wave.Opened()) << waveOutOpenErrorText();
    const std::string first = RandomBytes(BytesPerSecond, 11);
    const std::string second = RandomBytes(BytesPerSecond, 12);
    // Two blocks of a second each, so that the reset finds the first one playing and the second
    // one still waiting.
    wave.Write(first.data(), static_cast<std::int32_t>(first.size()));
    wave.Write(second.data(), static_cast<std::int32_t>(second.size()));

    // Three tenths of a second, 52'920 bytes, which leaves most of the first block unplayed when
    // the reset comes.
    const std::size_t heardBeforeReset = BytesPerSecond * 3 / 10;
    const std::optional<std::size_t> start = WaitForPlayed(recorder, first, heardBeforeReset);
    ASSERT_TRUE(start.has_value()) << "the first block never reached the monitor";
    wave.Stop();
    // Read straight after Stop returns, so whatever the monitor adds to the recording from here on
    // counts as heard after the reset.
    const std::size_t recordedAtReturn = recorder.Size();
    // Half a second more of recording gives sound that outlived the reset time to show.
    ASSERT_TRUE(recorder.WaitForSize(recordedAtReturn + BytesPerSecond / 2));

    const std::string recording = recorder.Bytes();
    const test::InOrder heard = test::WalkInOrder(recording, *start, first);
    const std::size_t end = heard.end;
    // The sizes are unsigned, so sound that ended before Stop returned must give 0 here and not
    // wrap around.
    const std::size_t afterReturn = end > recordedAtReturn ? end - recordedAtReturn : 0;
    EXPECT_LT(heard.matched, first.size()) << "the block in hand did not play out";
    EXPECT_LE(afterReturn, test::FlushSlackBytes()) << "bytes reaching the monitor after the reset";
    EXPECT_TRUE(SilentFrom(recording, end, recording.size())) << "nothing of either block after";
    std::printf("[ figures  ] reset after %zu bytes of the block; %zu bytes reached the monitor "
                "after the reset returned\n",
                heard.matched, afterReturn);
    test::PrintLosses(heard);

    // Both blocks come back, the one cut short and the one that never started.
    ASSERT_TRUE(ProcessEventsUntil([&] { return dones == 2; }));

    // The stream goes on after the reset: a later block plays whole.
    const std::string third = RandomBytes(BytesPerSecond / 4, 13);
    wave.Write(third.data(), static_cast<std::int32_t>(third.size()));
    const std::optional<std::size_t> thirdStart = WaitForPlayed(recorder, third, third.size());
    ASSERT_TRUE(thirdStart.has_value()) << "a block written after the reset never played";
    EXPECT_EQ(test::WalkInOrder(recorder.Bytes(), *thirdStart, third).matched, third.size());
    EXPECT_GE(*thirdStart, end);
    wave.Close();
}

TEST_F(EnhWaveOutOnTheSoundServer, BlocksComeBackInTurnAndCloseReturnsWhenTheServerDiesMidPlay) {
    test::PrivateServer server;
    ASSERT_TRUE(server.Start());
    // Declared before the component, so the component is destroyed while this address is still set
    // and the server object still exists.
    const ScopedPulseServer pointed(server.Address());

    TEnhWaveOut wave;
    int dones = 0;
    int closes = 0;
    wave.OnDone = [&](void*) { ++dones; };
    wave.OnClose = [&](void*) { ++closes; };
    OpenPlayerFormat(wave);
    ASSERT_TRUE(wave.Opened()) << waveOutOpenErrorText();
    for (unsigned block = 1; block <= 3; ++block) {
        const std::string bytes = RandomBytes(BytesPerSecond, block);
        wave.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    // Less than the second that the first block lasts, so the server stops with all three blocks
    // still unfinished.
    ProcessEventsFor(300ms);
    ASSERT_TRUE(server.Stop());

    // Two dones are enough here; the third block may still be queued, so that Close has something
    // to return.
    EXPECT_TRUE(ProcessEventsUntil([&] { return dones >= 2; }, 10s))
        << "blocks come back in turn although the server is gone";
    EXPECT_TRUE(wave.OutputLost());
    wave.Close();
    EXPECT_FALSE(wave.Opened());
    EXPECT_FALSE(wave.OutputLost()) << "a closed device has lost nothing";
    // Close does not wait for the handlers: the last done and the single close event are delivered
    // by the event loop afterwards.
    EXPECT_TRUE(ProcessEventsUntil([&] { return dones == 3 && closes == 1; }));
}

TEST_F(EnhWaveOutOnTheSoundServer, AnUnreachableServerFailsTheOpenQuietly) {
    const test::TempFolder folder;
    // Accepts no conversation but does exist, so the open must give up by itself instead of being
    // turned away.
    const SilentSocket silent(folder / "silent");
    ASSERT_TRUE(silent.Listening());
    const struct {
        const char* name;
        std::string server;
    } rows[] = {
        {"nothing listens there", "unix:/nonexistent"},
        {"a server that never answers", "unix:" + (folder / "silent")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedPulseServer server(row.server);
        TEnhWaveOut wave;
        int opens = 0;
        wave.OnOpen = [&](void*) { ++opens; };
        OpenPlayerFormat(wave);
        const Clock::time_point opening = Clock::now();
        // OpenPlayerFormat has already tried once; this second attempt is the one that is timed.
        wave.Open();
        const auto took = Clock::now() - opening;
        EXPECT_FALSE(wave.Opened());
        EXPECT_FALSE(waveOutOpenErrorText().empty());
        std::printf("[ figures  ] %s: failed after %lld ms: %s\n", row.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    waveOutOpenErrorText().c_str());
        // An open event would come through the event loop, so the loop must run before a count of
        // 0 means anything.
        ProcessEventsFor(100ms);
        EXPECT_EQ(opens, 0);
    }
}

} // namespace
} // namespace sonrel
