// The ALSA sink on devices that keep what they are given in a file, at once (ALSA's null device
// keeps no time): the bytes and their order, Wake, a device that needs the plug layer, and one
// that is not there. What takes real time is in tests/audio/EnhWaveAlsaTest.cpp.
#include "platform/sound/AlsaSink.h"

#include "tests/player/ReaderFixtures.h"
#include "tests/support/AlsaDevices.h"
#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

const SinkFormat PlayerFormat{2, 44100, 16};

class AlsaSinkTest : public testing::Test {
protected:
    std::unique_ptr<WaveSink> OpenSink(const std::string& device) {
        std::unique_ptr<WaveSink> sink = MakeAlsaSink(device);
        const SinkStatus status = sink->Open(PlayerFormat, WaveSink::Clock::now() + 5s);
        EXPECT_TRUE(status.Ok()) << status.reason;
        return sink;
    }

    // Hands the block over as the device thread does: what fits, then waits for room.
    static void WriteWhole(WaveSink& sink, std::string_view block) {
        while (!block.empty()) {
            std::size_t taken = 0;
            ASSERT_TRUE(sink.Write(block, taken).Ok());
            block.remove_prefix(taken);
            std::uint64_t played = 0;
            if (!block.empty()) {
                ASSERT_TRUE(sink.Wait(UINT64_MAX, true, played).Ok());
            }
        }
    }

    TempFolder folder;
    AlsaDevices devices{folder};
};

TEST_F(AlsaSinkTest, TheDeviceGetsExactlyTheBlocksInOrderAFrameSplitBetweenBlocksWhole) {
    const std::unique_ptr<WaveSink> sink = OpenSink("sonrel_null");
    // Half a second each; all but the last end inside a frame.
    std::string expected;
    unsigned seed = 0;
    for (const std::size_t bytes : {88'201u, 88'199u, 88'202u, 88'198u, 352'800u}) {
        const std::string block = RandomBytes(bytes, ++seed);
        WriteWhole(*sink, block);
        expected += block;
        std::uint64_t played = 0;
        ASSERT_TRUE(sink->Wait(expected.size(), false, played).Ok());
        EXPECT_EQ(played, expected.size()) << "block " << seed;
    }
    sink->Close(); // the file device writes what it holds
    EXPECT_TRUE(SameBytes(ReadBytes(devices.NullFile()), expected));

    // Opened again, the count of bytes starts over.
    const std::string again = RandomBytes(1000, 9);
    ASSERT_TRUE(sink->Open(PlayerFormat, WaveSink::Clock::now() + 5s).Ok());
    WriteWhole(*sink, again);
    std::uint64_t played = 0;
    ASSERT_TRUE(sink->Wait(again.size(), false, played).Ok());
    EXPECT_EQ(played, again.size());
}

TEST_F(AlsaSinkTest, WakeEndsTheWaitUnderWayOrElseTheNextOne) {
    const std::unique_ptr<WaveSink> sink = OpenSink("sonrel_null");
    WriteWhole(*sink, RandomBytes(4000, 1));
    const std::uint64_t never = 1'000'000'000; // bytes that will never have been taken

    auto waiting = std::async(std::launch::async, [&] {
        std::uint64_t played = 0;
        const SinkStatus status = sink->Wait(never, false, played);
        return status.Ok() ? played : 0;
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "the wait ended by itself";
    sink->Wake();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "Wake did not end the wait";
    EXPECT_EQ(waiting.get(), 4000u);

    sink->Wake();
    std::uint64_t played = 0;
    EXPECT_TRUE(sink->Wait(never, false, played).Ok()) << "the next wait ends at once";
}

TEST_F(AlsaSinkTest, ADeviceThatCannotTakeTheFormatPlaysThroughThePlugLayer) {
    const std::unique_ptr<WaveSink> sink = OpenSink("sonrel_four");
    WriteWhole(*sink, Samples(176'400, 3));
    std::uint64_t played = 0;
    ASSERT_TRUE(sink->Wait(176'400, false, played).Ok());
    EXPECT_EQ(played, 176'400u);
    sink->Close(); // the file device writes what it holds
    EXPECT_EQ(ReadBytes(devices.NullFile()).size(), 176'400u)
        << "one second, up-mixed to four channels and down again to two";
}

TEST_F(AlsaSinkTest, ADeviceThatIsNotThereFailsTheOpenSayingWhich) {
    const std::unique_ptr<WaveSink> sink = MakeAlsaSink("sonrel_nowhere");
    const SinkStatus status = sink->Open(PlayerFormat, WaveSink::Clock::now() + 5s);
    EXPECT_EQ(status.code, SinkStatus::Code::OutputLost);
    EXPECT_TRUE(status.reason.starts_with("sonrel_nowhere: ")) << status.reason;
    std::size_t taken = 1;
    EXPECT_FALSE(sink->Write("abcd", taken).Ok());
    EXPECT_EQ(taken, 0u);
}

} // namespace
} // namespace sonrel::test
