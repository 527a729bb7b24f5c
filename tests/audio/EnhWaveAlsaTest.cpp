// TEnhWaveOut playing straight to an ALSA device, with no sound card: a device of the test's own
// that keeps every byte it is given in a file and plays it, through ALSA's pulse plugin, on the
// private test server's null sink, whose monitor gives back exactly the bytes heard and when.
#include "audio/EnhWave.h"
#include "platform/sound/AlsaSink.h"
#include "platform/sound/WaveSink.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/AlsaDevices.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FlushSlack.h"
#include "tests/support/HeardInOrder.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/Samples.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TempFolder.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t BytesPerSecond = 176'400;

class EnhWaveOutOnAlsa : public testing::Test {
protected:
    void SetUp() override {
        wave.channels = 2;
        wave.samples = 44100;
        wave.SampleBits = 16;
        wave.OnDone = [this](void*) {
            ++dones;
            if (recorder)
                recordedAtDone.push_back(recorder->Size());
        };
    }

    void Write(const std::string& bytes) {
        wave.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }

    // The recording walked from where `bytes` begin, once all of them are there or it differs.
    InOrder WaitToHear(const std::string& bytes) const {
        InOrder heard;
        ProcessEventsUntil(
            [&] {
                heard = FindInOrder(recorder->Bytes(), bytes);
                return heard.Whole() || heard.differs;
            },
            15s);
        return heard;
    }

    TempFolder folder;
    AlsaDevices devices{folder};
    const ScopedWaveSinkFactory output{[] { return MakeAlsaSink("sonrel_pulse"); }};
    std::optional<MonitorRecorder> recorder;
    TEnhWaveOut wave;
    int dones = 0;
    std::vector<std::size_t> recordedAtDone;
};

TEST_F(EnhWaveOutOnAlsa, TheDeviceGetsExactlyTheBlocksInOrderEachDoneOnceHeard) {
    recorder.emplace();
    wave.Open();
    ASSERT_TRUE(wave.Opened()) << waveOutOpenErrorText();
    // Blocks of a second, each next one written when the one before it is done, as the player
    // does: heard without a gap, the dones kept the pace of the sound.
    std::vector<std::string> blocks;
    for (unsigned seed = 1; seed <= 4; ++seed)
        blocks.push_back(NonZeroSamples(BytesPerSecond, seed));
    Write(blocks[0]);
    Write(blocks[1]);
    for (std::size_t next = 2; next < blocks.size(); ++next) {
        ASSERT_TRUE(ProcessEventsUntil([&] { return dones == static_cast<int>(next) - 1; }, 15s));
        Write(blocks[next]);
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return dones == 4; }, 15s));

    std::string expected;
    for (const std::string& block : blocks)
        expected += block;
    const InOrder heard = WaitToHear(expected);
    ASSERT_TRUE(heard.Whole()) << "the monitor never heard the blocks whole and in order; they "
                                  "differ at byte "
                               << heard.matched;
    PrintLosses(heard);
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const std::size_t end = heard.RecordingOffset((block + 1) * BytesPerSecond);
        EXPECT_GE(recordedAtDone[block] + FlushSlackBytes(), end)
            << "block " << block << " came back before it was heard";
    }
    wave.Close(); // the file device writes what it holds
    EXPECT_TRUE(SameBytes(ReadBytes(devices.PulseFile()), expected));
}

TEST_F(EnhWaveOutOnAlsa, AResetSilencesTheBlockInHandAtOnceAndTheDevicePlaysOn) {
    recorder.emplace();
    wave.Open();
    ASSERT_TRUE(wave.Opened()) << waveOutOpenErrorText();
    const std::string first = NonZeroSamples(BytesPerSecond, 11);
    Write(first);
    Write(NonZeroSamples(BytesPerSecond, 12));
    ASSERT_TRUE(WaitToHear(first.substr(0, BytesPerSecond / 4)).Whole());

    wave.Stop();
    const std::size_t recordedAtReturn = recorder->Size();
    ASSERT_TRUE(recorder->WaitForSize(recordedAtReturn + BytesPerSecond / 2));
    const std::string recording = recorder->Bytes();
    const std::size_t soundEnd = recording.find_last_not_of('\0') + 1;
    const std::size_t afterReturn = soundEnd > recordedAtReturn ? soundEnd - recordedAtReturn : 0;
    EXPECT_LE(afterReturn, FlushSlackBytes()) << "bytes heard after the reset returned";
    EXPECT_TRUE(ProcessEventsUntil([&] { return dones == 2; })) << "a reset returns every block";
    std::printf("[ figures  ] %zu bytes reached the monitor after the reset returned\n",
                afterReturn);

    const std::string third = NonZeroSamples(BytesPerSecond / 4, 13);
    Write(third);
    EXPECT_TRUE(WaitToHear(third).Whole()) << "a block written after the reset";
    wave.Close();
}

TEST_F(EnhWaveOutOnAlsa, ADeviceThatRanDryIsCountedAndPlaysOn) {
    recorder.emplace();
    wave.Open();
    ASSERT_TRUE(wave.Opened()) << waveOutOpenErrorText();
    // Each longer than the server waits for before it starts to play (a period of the device).
    const std::string first = NonZeroSamples(BytesPerSecond, 21);
    const std::string second = NonZeroSamples(BytesPerSecond, 22);
    testing::internal::CaptureStderr();
    Write(first);
    ASSERT_TRUE(ProcessEventsUntil([&] { return dones == 1; }));
    ASSERT_TRUE(WaitToHear(first).Whole());
    // Heard, and then a quarter of a second of nothing: the device has run dry.
    ASSERT_TRUE(recorder->WaitForSize(recorder->Size() + BytesPerSecond / 4));
    Write(second);
    ASSERT_TRUE(ProcessEventsUntil([&] { return dones == 2; }));
    const std::size_t secondAt = WaitToHear(second.substr(0, HeadBytes)).start;
    const std::string errors = testing::internal::GetCapturedStderr();

    ASSERT_NE(secondAt, std::string::npos) << "the device did not play on";
    ASSERT_TRUE(recorder->WaitForSize(secondAt + second.size()));
    const InOrder heard = FindInOrder(recorder->Bytes(), second);
    EXPECT_TRUE(heard.Whole()) << "the second block differs at byte " << heard.matched;
    PrintLosses(heard);
    EXPECT_EQ(errors, "sonrel: sonrel_pulse ran dry (underrun 1); playing on\n");
    wave.Close();
    EXPECT_TRUE(SameBytes(ReadBytes(devices.PulseFile()), first + second));
}

TEST_F(EnhWaveOutOnAlsa, ADeviceThatGoesAwayReturnsBlocksInTimeAndTheNextOnesPlayOnceItIsBack) {
    PrivateServer server;
    ASSERT_TRUE(server.Start());
    const ScopedPulseServer pointed(server.Address());
    std::vector<std::string> blocks;
    for (unsigned seed = 1; seed <= 12; ++seed)
        blocks.push_back(NonZeroSamples(BytesPerSecond, 30 + seed));
    std::size_t written = 0;
    wave.OnDone = [&](void*) {
        ++dones;
        if (written < blocks.size())
            Write(blocks[written++]);
    };
    wave.Open();
    ASSERT_TRUE(wave.Opened()) << waveOutOpenErrorText();
    testing::internal::CaptureStderr();
    Write(blocks[written++]);
    Write(blocks[written++]);
    {
        MonitorRecorder first;
        ASSERT_TRUE(first.WaitForSize(first.Size() + BytesPerSecond / 2));
    }
    server.Kill();
    const int donesAtKill = dones;
    EXPECT_TRUE(ProcessEventsUntil([&] { return wave.OutputLost(); }, 10s));
    EXPECT_TRUE(ProcessEventsUntil([&] { return dones >= donesAtKill + 2; }, 10s))
        << "blocks stopped coming back while the device was gone";

    ASSERT_TRUE(server.Start());
    recorder.emplace();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !wave.OutputLost(); }, 10s))
        << "the device was never opened again";
    // The block in hand when it came back plays out in silence; three more are heard.
    const int donesAtBack = dones;
    ASSERT_TRUE(ProcessEventsUntil([&] { return dones >= donesAtBack + 4; }, 15s));
    const std::string errors = testing::internal::GetCapturedStderr();

    // What the new server hears is the blocks from some block on, in order.
    const std::string recording = recorder->Bytes();
    const std::size_t soundAt = recording.find_first_not_of('\0');
    ASSERT_NE(soundAt, std::string::npos) << "nothing heard once the device was back";
    std::size_t firstHeard = 0;
    while (firstHeard < blocks.size() &&
           blocks[firstHeard].find(recording.substr(soundAt, HeadBytes)) == std::string::npos)
        ++firstHeard;
    ASSERT_LT(firstHeard, blocks.size()) << "the new server heard none of the blocks";
    EXPECT_GE(firstHeard, static_cast<std::size_t>(donesAtKill))
        << "a block that had come back was heard again";
    std::string rest;
    for (std::size_t block = firstHeard; block < blocks.size(); ++block)
        rest += blocks[block];
    const std::size_t offset = blocks[firstHeard].find(recording.substr(soundAt, HeadBytes));
    EXPECT_GE(recording.size() - soundAt, 2 * BytesPerSecond);
    const InOrder heard = WalkInOrder(recording, soundAt, rest.substr(offset));
    EXPECT_EQ(heard.end, recording.size())
        << "the blocks after the return are not heard whole and in order: they differ at byte "
        << heard.matched;
    PrintLosses(heard);
    EXPECT_NE(errors.find("sonrel: sound server lost: sonrel_pulse: "), std::string::npos)
        << errors;
    std::printf("[ figures  ] gone after %d blocks, back after %d; the new server began in "
                "block %zu\n",
                donesAtKill, donesAtBack, firstHeard);
    wave.Stop();
    wave.Close();
}

} // namespace
} // namespace sonrel::test
