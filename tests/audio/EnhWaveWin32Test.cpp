// TEnhWaveOut on the system's own wave output, under wine into the private PulseAudio server: what
// it plays is heard whole, and a close, a reopening and the done messages still on their way keep
// the queue right although the system hands the same handle out again.
#include "audio/EnhWave.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/QueueWalk.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace sonrel {
namespace {

using test::MonitorRecorder;
using test::NonZeroSamples;
using test::ProcessEventsFor;
using test::ProcessEventsUntil;
using test::QueueOf;
using namespace std::chrono_literals;

constexpr std::size_t BytesPerSecond = 176'400;

void OpenPlayerFormat(TEnhWaveOut& wave) {
    wave.channels = 2;
    wave.samples = 44100;
    wave.SampleBits = 16;
    wave.Open();
}

// Gives the most recently freed header back first, so a new block takes a freed block's address.
class ReusingHeap {
public:
    ~ReusingHeap() {
        for (WAVEHDR* header : free_)
            delete header;
    }
    THeaderHeap Heap() {
        return {[this] {
                    if (free_.empty())
                        return new WAVEHDR{};
                    WAVEHDR* header = free_.back();
                    free_.pop_back();
                    return header;
                },
                [this](WAVEHDR* header) { free_.push_back(header); }};
    }

private:
    std::vector<WAVEHDR*> free_;
};

TEST(EnhWaveOutOnTheSystemsDevice, PlaysEveryBlockWholeAndFreesEachOnceHeard) {
    MonitorRecorder recorder;
    TEnhWaveOut wave;
    int dones = 0;
    wave.OnDone = [&](void*) { ++dones; };
    OpenPlayerFormat(wave);
    ASSERT_TRUE(wave.Opened()) << wave.OpenError();
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        const std::string block = NonZeroSamples(BytesPerSecond / 4, 300 + i);
        wave.Write(block.data(), static_cast<std::int32_t>(block.size()));
        expected += block;
    }
    // Silence after them, as playback always has more to play: 32-bit wine may lose the last
    // few milliseconds of a stream that runs dry.
    const std::string silence(BytesPerSecond / 4, '\0');
    wave.Write(silence.data(), static_cast<std::int32_t>(silence.size()));
    ASSERT_TRUE(ProcessEventsUntil([&] { return dones == 5; }, 10s));
    EXPECT_EQ(wave.QueuedBlockCount(), 0);
    EXPECT_FALSE(wave.BlocksQueued());
    ASSERT_TRUE(recorder.WaitForSize(expected.size()));
    // Heard whole before the close; silence wine puts in between is told apart in platform's tests.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
            std::string heard = recorder.Bytes();
            std::erase(heard, '\0');
            return heard.find(expected) != std::string::npos ||
                   heard.size() >= expected.size() + BytesPerSecond;
        },
        10s));
    std::string heard = recorder.Bytes();
    std::erase(heard, '\0');
    EXPECT_NE(heard.find(expected), std::string::npos) << "every sample byte, in order";
    wave.Close();
    EXPECT_FALSE(wave.Opened());
}

TEST(EnhWaveOutOnTheSystemsDevice, DoneMessagesOfAClosedOpeningReleaseNothingQueuedAfterIt) {
    ReusingHeap heap;
    TEnhWaveOut wave(heap.Heap());
    int dones = 0;
    wave.OnDone = [&](void*) { ++dones; };
    const std::string block = NonZeroSamples(BytesPerSecond, 400);
    OpenPlayerFormat(wave);
    ASSERT_TRUE(wave.Opened()) << wave.OpenError();
    const HWAVEOUT first = wave.DeviceID();
    wave.Write(block.data(), static_cast<std::int32_t>(block.size()));
    wave.Write(block.data(), static_cast<std::int32_t>(block.size()));
    const std::vector<const WAVEHDR*> closedBlocks = QueueOf(wave);
    wave.Close(); // its done messages are still in the window's queue
    ASSERT_FALSE(wave.Opened());

    OpenPlayerFormat(wave);
    ASSERT_TRUE(wave.Opened()) << wave.OpenError();
    wave.Write(block.data(), static_cast<std::int32_t>(block.size()));
    const std::vector<const WAVEHDR*> queued = QueueOf(wave);
    ASSERT_EQ(queued.size(), 1u);
    std::cout << "handle reused on reopening: " << (wave.DeviceID() == first ? "yes" : "no")
              << "; new block at a closed block's address: "
              << (queued[0] == closedBlocks[0] || queued[0] == closedBlocks[1] ? "yes" : "no")
              << "\n";
    ProcessEventsFor(200ms); // the late done messages arrive; the new block plays on
    EXPECT_EQ(QueueOf(wave), queued) << "a late done released the block the device plays";
    ASSERT_TRUE(ProcessEventsUntil([&] { return wave.QueuedBlockCount() == 0; }, 5s));
    wave.Close();
}

} // namespace
} // namespace sonrel
