// The system's wave output as the component relies on it, played under wine into the private
// PulseAudio server and recorded from its null sink. Wine on a busy machine now and then plays a
// few ms of silence between blocks: that is counted and reported; any other difference from the
// bytes written is a fault.
#include "platform/sound/WaveOut.h"
#include "platform/window/MessageWindow.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HeardUnderWine.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/Samples.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace sonrel {
namespace {

using test::MonitorRecorder;
using test::NonZeroSamples;
using test::ProcessEventsUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opens the system's wave output, queues blocks of samples on it and checks the messages, header
// flags and sound that come back. The fixture's window callback appends each message to one list
// while events are processed, and the tests read that list through Done and AwaitDone. Blocks
// given to Write stay owned by the fixture, because the device works on their memory until it
// hands them back. A last test opens the device without a window, in a format it must refuse.
constexpr std::size_t BytesPerSecond = 176'400;
constexpr UINT HeaderSize = sizeof(WAVEHDR);

struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    Clock::time_point at;
};

// An open device whose messages come to a window of the test's, which keeps them.
class WaveDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // The time is taken when the event loop delivers the message, so the spacing worked out
        // from it includes any delay in handling. The callback captures this, so the window has to
        // be gone before the fixture is.
        window_ = AllocateHWnd([this](TMessage& message) {
            messages_.push_back({message.Msg, message.WParam, message.LParam, Clock::now()});
        });
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = 44100;
        format.wBitsPerSample = 16;
        // Two channels of 16 bits make 4 bytes a frame, and 44,100 such frames make the 176,400
        // bytes of a second.
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = BytesPerSecond;
        ASSERT_EQ(sonrel::waveOutOpen(&device_, WAVE_MAPPER, &format, HandleValue(window_), 0,
                                      CALLBACK_WINDOW),
                  MMSYSERR_NOERROR)
            << waveOutOpenErrorText();
    }
    void TearDown() override {
        // Null when the open in SetUp failed or when a test has closed the device itself; then
        // only the window is left to free.
        if (device_ != nullptr) {
            // The reset comes first because a header still in the queue cannot be unprepared.
            waveOutReset(device_);
            for (const auto& block : blocks_)
                waveOutUnprepareHeader(device_, &block->header, HeaderSize);
            waveOutClose(device_);
        }
        // The window goes last, since closing the device still sends it a message.
        DeallocateHWnd(window_);
    }

    // Keeps the samples and the header that points at them together at one heap address.
    struct Block {
        std::string bytes;
        WAVEHDR header{};
    };

    WAVEHDR* Write(std::string bytes, std::uintptr_t user) {
        auto block = std::make_unique<Block>();
        block->bytes = std::move(bytes);
        // Taken after the move, as moving a short string can put its characters at another
        // address.
        block->header.lpData = block->bytes.data();
        block->header.dwBufferLength = static_cast<DWORD>(block->bytes.size());
        block->header.dwUser = user;
        EXPECT_EQ(waveOutPrepareHeader(device_, &block->header, HeaderSize), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(device_, &block->header, HeaderSize), MMSYSERR_NOERROR);
        // Only the pointer moves here, so the header address the device holds stays good when the
        // vector grows.
        blocks_.push_back(std::move(block));
        return &blocks_.back()->header;
    }

    std::vector<Message> Done() const {
        std::vector<Message> done;
        std::copy_if(messages_.begin(), messages_.end(), std::back_inserter(done),
                     [](const Message& message) { return message.msg == MM_WOM_DONE; });
        return done;
    }

    // The count is the total since the device was opened, not the number of new messages, as the
    // list is not emptied between calls.
    bool AwaitDone(std::size_t count, std::chrono::milliseconds timeout = 15s) {
        return ProcessEventsUntil([&] { return Done().size() >= count; }, timeout);
    }

    HWND window_{};
    HWAVEOUT device_{};
    std::vector<Message> messages_;
    std::vector<std::unique_ptr<Block>> blocks_;
};

TEST_F(WaveDevice, EveryBlockIsHeardWholeInOrderAndComesBackOnceInOrder) {
    MonitorRecorder recorder;
    constexpr int Blocks = 8;
    // A quarter of a second, 44,100 bytes or 11,025 whole frames, so the eight blocks last two
    // seconds.
    constexpr std::size_t BlockBytes = BytesPerSecond / 4;
    std::string expected;
    std::vector<WAVEHDR*> written;
    for (int i = 0; i < Blocks; ++i) {
        const std::string bytes = NonZeroSamples(BlockBytes, 100 + i);
        expected += bytes;
        written.push_back(Write(bytes, 0x5000 + i));
    }
    ASSERT_TRUE(AwaitDone(Blocks));
    const std::vector<Message> done = Done();
    // Stops the test on a wrong count, because the loop below indexes both lists up to Blocks.
    ASSERT_EQ(done.size(), std::size_t{Blocks});
    for (int i = 0; i < Blocks; ++i) {
        EXPECT_EQ(done[i].wParam, HandleValue(device_)) << i;
        EXPECT_EQ(reinterpret_cast<WAVEHDR*>(done[i].lParam), written[i]) << i;
        EXPECT_EQ(written[i]->dwUser, 0x5000u + i) << "left to the application";
        // The queue flag is in the mask so that a block still marked as queued fails; the prepared
        // flag stays set until the header is unprepared.
        EXPECT_EQ(written[i]->dwFlags & (WHDR_DONE | WHDR_PREPARED | WHDR_INQUEUE),
                  WHDR_DONE | WHDR_PREPARED);
    }
    // A second done message for a block could still be waiting in the queue, so it is brought into
    // the list before the recount.
    ProcessPendingMessages();
    EXPECT_EQ(Done().size(), std::size_t{Blocks}) << "one done per block";

    // Closed only once the sound has been heard, so that no block's end is cut off.
    const test::Heard heard = test::WaitUntilHeard(recorder, expected, 15s);
    EXPECT_TRUE(heard.complete) << "heard " << heard.matchedBytes << " of " << expected.size()
                                << " bytes in order";
    // Eight messages give seven gaps, so the smallest and largest below always exist.
    std::vector<double> spacingMs;
    for (std::size_t i = 1; i < done.size(); ++i)
        spacingMs.push_back(
            std::chrono::duration<double, std::milli>(done[i].at - done[i - 1].at).count());
    const auto [fewest, most] = std::minmax_element(spacingMs.begin(), spacingMs.end());
    std::cout << "heard " << heard.matchedBytes
              << " bytes in order; silence put in: " << heard.insertedFrames << " frames ("
              << test::HeardMilliseconds(heard.insertedFrames) << " ms); done messages " << *fewest
              << " to " << *most << " ms apart (blocks of " << BlockBytes * 1000 / BytesPerSecond
              << " ms)\n";
    RecordProperty("inserted_silence_frames", static_cast<int>(heard.insertedFrames));
    RecordProperty("recorded_bytes", static_cast<int>(heard.matchedBytes));
}

TEST_F(WaveDevice, QueuedBlocksHoldTheDeviceUntilAResetReturnsThemAllInOrder) {
    // Each block lasts one second, so the last of the four is still waiting its turn when the
    // checks below look at it.
    constexpr int Blocks = 4;
    std::vector<WAVEHDR*> written;
    for (int i = 0; i < Blocks; ++i)
        written.push_back(Write(NonZeroSamples(BytesPerSecond, 200 + i), 0));
    EXPECT_EQ(waveOutUnprepareHeader(device_, written.back(), HeaderSize), WAVERR_STILLPLAYING);
    EXPECT_EQ(written.back()->dwFlags & WHDR_INQUEUE, WHDR_INQUEUE);
    // No close here: Windows refuses one with blocks queued (WAVERR_STILLPLAYING), wine closes the
    // device. The component resets and takes its blocks back before it closes, so it never asks.

    ASSERT_EQ(waveOutReset(device_), MMSYSERR_NOERROR);
    // The done messages reach the list only through the event loop, even after the reset has
    // returned.
    ASSERT_TRUE(AwaitDone(Blocks, 5s));
    const std::vector<Message> done = Done();
    ASSERT_EQ(done.size(), std::size_t{Blocks});
    for (int i = 0; i < Blocks; ++i) {
        EXPECT_EQ(reinterpret_cast<WAVEHDR*>(done[i].lParam), written[i]) << i;
        EXPECT_EQ(written[i]->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << i;
        EXPECT_EQ(waveOutUnprepareHeader(device_, written[i], HeaderSize), MMSYSERR_NOERROR) << i;
    }
    // The sample memory may be freed only now that each header has been unprepared.
    blocks_.clear();
    EXPECT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
    // Tells TearDown that the device is closed, so that it does not reset or close it again.
    device_ = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return std::any_of(messages_.begin(), messages_.end(),
                           [](const Message& message) { return message.msg == MM_WOM_CLOSE; });
    }));
    // The wait above found a message, so the list is not empty here.
    EXPECT_EQ(messages_.front().msg, MM_WOM_OPEN);
}

// The volume goes to the system's mixer, which reads it back as set, channel by channel, within
// the step its own rounding may take (32-bit wine keeps a float and reads 0x2000 back as 0x1FFF).
TEST_F(WaveDevice, TheVolumeReachesTheSystemsMixer) {
    for (const DWORD volume : {0x20002000ul, 0x4000FFFFul, 0xFFFFFFFFul}) {
        ASSERT_EQ(waveOutSetVolume(device_, volume), MMSYSERR_NOERROR);
        DWORD read = 0;
        ASSERT_EQ(waveOutGetVolume(device_, &read), MMSYSERR_NOERROR);
        for (const int shift : {0, 16}) {
            const int set = static_cast<int>(volume >> shift & 0xFFFF);
            const int got = static_cast<int>(read >> shift & 0xFFFF);
            EXPECT_LE(std::abs(got - set), 1) << std::hex << volume << " read as " << read;
        }
    }
}

TEST(WaveOutOpen, AFormatTheDeviceCannotPlayFailsWithAReason) {
    WAVEFORMATEX format{};
    // Only this tag differs from the format the fixture opens, so the refusal rests on it alone.
    format.wFormatTag = 0x7777;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = BytesPerSecond;
    HWAVEOUT device{};
    const MMRESULT result = sonrel::waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    EXPECT_EQ(result, WAVERR_BADFORMAT);
    EXPECT_FALSE(waveOutOpenErrorText().empty());
    std::cout << "a format the device cannot play: " << result << ", \"" << waveOutOpenErrorText()
              << "\"\n";
}

} // namespace
} // namespace sonrel
