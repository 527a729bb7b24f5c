/*
 * Drives the waveOut calls against a sink in memory and checks the bytes that reach it, the flags
 * left in the headers and the messages sent to a window. The fixture owns sink, window and message
 * log; its tests write blocks, tell the sink how many may finish, then process events until the
 * messages have arrived. The later tests build their own sink and window, to play at real pace or
 * to lose the output midway. A block has to outlive its stay in the queue, because its header
 * points at its bytes.
 */
#include "platform/sound/WaveOut.h"

#include "platform/sound/MemorySink.h"
#include "platform/window/MessageWindow.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HeldLevel.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace sonrel {
namespace {

using test::ProcessEventsFor;
using test::ProcessEventsUntil;
using namespace std::chrono_literals;

constexpr UINT HeaderSize = sizeof(WAVEHDR);

WAVEFORMATEX PcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    // Two channels of 16 bits give 4 bytes a frame, and at 44100 Hz 176400 bytes a second. The
    // division drops a remainder: one channel of 12 bits gives 1.
    format.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    return format;
}

struct Notification {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A block the test owns: its header and its bytes.
struct Block {
    // The header points into this object's own string, so a Block must stay where it was built. A
    // copy or a move could leave lpData pointing at the old one's bytes.
    explicit Block(std::string content, std::uintptr_t user = 0) : bytes(std::move(content)) {
        header.lpData = bytes.data();
        header.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
        header.dwUser = user;
    }
    std::string bytes;
    WAVEHDR header{};
};

class WaveOutDevice : public ::testing::Test {
protected:
    WaveOutDevice()
        : window_(AllocateHWnd([this](TMessage& message) {
              received_.push_back({message.Msg, message.WParam, message.LParam});
          })) {}
    ~WaveOutDevice() override { DeallocateHWnd(window_); }

    MMRESULT Open(HWAVEOUT& handle, const WAVEFORMATEX& format = PcmFormat(2, 44100, 16)) {
        return waveOutOpen(&handle, WAVE_MAPPER, &format, window_, 0, CALLBACK_WINDOW);
    }

    // A failed ASSERT leaves this helper but not the test that called it, which then carries on
    // with a block that was not queued.
    static void PrepareAndWrite(HWAVEOUT handle, Block& block) {
        ASSERT_EQ(waveOutPrepareHeader(handle, &block.header, HeaderSize), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &block.header, HeaderSize), MMSYSERR_NOERROR);
    }

    // The lParam of MM_WOM_DONE is the address of the returned header, so this list shows which
    // blocks came back, in order of arrival and with any repeats.
    std::vector<LPARAM> Done() const {
        std::vector<LPARAM> headers;
        for (const Notification& got : received_)
            if (got.msg == MM_WOM_DONE)
                headers.push_back(got.lParam);
        return headers;
    }

    // Stops as soon as there are enough, so it cannot show a surplus. Tests that care process
    // events a little longer and compare the whole list.
    bool WaitForDone(std::size_t count) {
        return ProcessEventsUntil([&] { return Done().size() >= count; });
    }

    // Looks at the latest message alone: anything arriving after the close would keep this waiting
    // until it gives up.
    bool WaitForClose() {
        return ProcessEventsUntil(
            [&] { return !received_.empty() && received_.back().msg == MM_WOM_CLOSE; });
    }

    MemorySink sink_;
    // Declared before window_, whose handler writes here, so the log exists before the first
    // message can come. The destructor frees the window while the log is still there.
    std::vector<Notification> received_;
    HWND window_;
};

LPARAM Address(Block& block) {
    return reinterpret_cast<LPARAM>(&block.header);
}

TEST_F(WaveOutDevice, PlaysBlocksInOrderAndReturnsEachOnceLeavingDwUserAlone) {
    HWAVEOUT handle = 0;
    ASSERT_EQ(Open(handle), MMSYSERR_NOERROR);
    Block a("aaaa", 0x1111), b("bbbbbbbb", 0x2222), c("cccc", 0x3333);
    for (Block* block : {&a, &b, &c})
        PrepareAndWrite(handle, *block);
    // The sink finishes nothing until told to, so the first block must still be queued here.
    EXPECT_NE(a.header.dwFlags & WHDR_INQUEUE, 0u);

    sink_.CompleteBlocks(3);
    ASSERT_TRUE(WaitForDone(3));
    // Time for a block returned twice to show up as a fourth entry.
    ProcessEventsFor(50ms);
    EXPECT_EQ(Done(), (std::vector<LPARAM>{Address(a), Address(b), Address(c)}));
    EXPECT_EQ(sink_.Bytes(), "aaaabbbbbbbbcccc");
    std::uintptr_t user = 0x1111;
    for (Block* block : {&a, &b, &c}) {
        // An exact match: the in-queue flag is gone, while the prepared flag stays until the block
        // is unprepared.
        EXPECT_EQ(block->header.dwFlags, WHDR_PREPARED | WHDR_DONE);
        EXPECT_EQ(block->header.dwUser, user);
        user += 0x1111;
    }

    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitForClose());
    EXPECT_EQ(received_.front().msg, MM_WOM_OPEN);
    // One open, three done and one close.
    EXPECT_EQ(received_.size(), 5u);
    for (const Notification& got : received_)
        EXPECT_EQ(got.wParam, handle);
}

TEST_F(WaveOutDevice, ResetCutsTheBlockInHandAndReturnsEveryQueuedBlockInOrder) {
    HWAVEOUT handle = 0;
    ASSERT_EQ(Open(handle), MMSYSERR_NOERROR);
    Block a("a-block"), b("b-block"), c("c-block");
    for (Block* block : {&a, &b, &c})
        PrepareAndWrite(handle, *block);
    // Without this wait the reset could come before the first block reaches the sink, and its
    // bytes would be absent from the comparison at the end.
    ASSERT_TRUE(sink_.WaitForBlocksStarted(1));

    // The sink never lets a block finish here, so the reset cannot wait for one to play out.
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(sink_.CallCount("flush"), 1u);
    EXPECT_EQ(sink_.BlocksFinished(), 0u);
    // Checked before any events are processed: the headers must be settled when waveOutReset
    // returns, not when the messages arrive.
    for (Block* block : {&a, &b, &c})
        EXPECT_EQ(block->header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    ASSERT_TRUE(WaitForDone(3));
    ProcessEventsFor(50ms);
    EXPECT_EQ(Done(), (std::vector<LPARAM>{Address(a), Address(b), Address(c)}));

    Block d("after the reset");
    PrepareAndWrite(handle, d);
    sink_.CompleteBlocks(1);
    ASSERT_TRUE(WaitForDone(4));
    // The second and third blocks were returned unplayed, so their bytes must not appear. The
    // device takes new blocks after a reset without being opened again.
    EXPECT_EQ(sink_.Bytes(), "a-blockafter the reset");
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

TEST_F(WaveOutDevice, QueuedBlocksCannotBeUnpreparedNorTheDeviceClosed) {
    HWAVEOUT handle = 0;
    ASSERT_EQ(Open(handle), MMSYSERR_NOERROR);
    Block unprepared("x");
    EXPECT_EQ(waveOutWrite(handle, &unprepared.header, HeaderSize), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutWrite(handle, nullptr, HeaderSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(handle, &unprepared.header, 32 - 1), MMSYSERR_INVALPARAM);

    Block queued("queued");
    PrepareAndWrite(handle, queued);
    // Writing a header that is still queued is refused, so one block cannot be in the queue twice.
    EXPECT_EQ(waveOutWrite(handle, &queued.header, HeaderSize), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &queued.header, HeaderSize), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    // Works straight after the reset, with no done message processed in between.
    EXPECT_EQ(waveOutUnprepareHeader(handle, &queued.header, HeaderSize), MMSYSERR_NOERROR);
    // Unpreparing clears the prepared flag and leaves the done flag as it was.
    EXPECT_EQ(queued.header.dwFlags, WHDR_DONE);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(sink_.Calls().back(), "close");

    ASSERT_TRUE(WaitForClose());
    const std::size_t received = received_.size();
    ProcessEventsFor(100ms);
    EXPECT_EQ(received_.size(), received) << "nothing comes after the close";
}

TEST_F(WaveOutDevice, CallsOnAClosedOrUnknownHandleFail) {
    HWAVEOUT closed = 0;
    ASSERT_EQ(Open(closed), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(closed), MMSYSERR_NOERROR);
    HWAVEOUT reopened = 0;
    ASSERT_EQ(Open(reopened), MMSYSERR_NOERROR);
    EXPECT_NE(reopened, closed) << "handles are never reused";

    Block block("x");
    // A handle already closed, zero, and a number that was not given out. The block is never
    // prepared, so waveOutWrite has to report the bad handle rather than the unprepared header.
    for (const HWAVEOUT handle : {closed, HWAVEOUT{0}, reopened + 1000}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(waveOutPrepareHeader(handle, &block.header, HeaderSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutWrite(handle, &block.header, HeaderSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutUnprepareHeader(handle, &block.header, HeaderSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutReset(handle), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_INVALHANDLE);
    }
    EXPECT_EQ(waveOutClose(reopened), MMSYSERR_NOERROR);
}

// An output with no volume of its own gets its samples scaled on the way, and full volume is
// the bytes as written again.
TEST_F(WaveOutDevice, TheVolumeScalesWhatAnOutputWithoutOneOfItsOwnPlays) {
    HWAVEOUT handle = 0;
    ASSERT_EQ(Open(handle), MMSYSERR_NOERROR);
    DWORD volume = 0;
    ASSERT_EQ(waveOutGetVolume(handle, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0xFFFFFFFFu);
    ASSERT_EQ(waveOutSetVolume(handle, 0x40000000u), MMSYSERR_NOERROR); // left silent, right 1/4
    ASSERT_EQ(waveOutGetVolume(handle, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x40000000u);

    // Set before the first block, the volume needs no ramp: every frame is at it.
    const std::string frames = test::HeldLevel(10000);
    Block quiet(frames);
    PrepareAndWrite(handle, quiet);
    sink_.CompleteBlocks(1);
    ASSERT_TRUE(WaitForDone(1));
    const std::string played = sink_.Bytes();
    ASSERT_EQ(played.size(), frames.size());
    // Four bytes are one frame, left sample first. The loop ends at the first bad frame rather
    // than reporting each one after it.
    for (std::size_t at = 0; at < played.size() && !HasFailure(); at += 4) {
        std::int16_t left = 0, right = 0;
        std::memcpy(&left, played.data() + at, 2);
        std::memcpy(&right, played.data() + at + 2, 2);
        // Even a silent channel may be off by one, as scaled samples carry dither.
        EXPECT_NEAR(left, 0, 1) << "frame " << at / 4;
        EXPECT_NEAR(right, test::HeldRight * (0x4000 / 65535.0), 1.5) << "frame " << at / 4;
    }

    ASSERT_EQ(waveOutSetVolume(handle, 0xFFFFFFFFu), MMSYSERR_NOERROR);
    // The first of these blocks takes up the ramp back to full volume and is not compared; the
    // second must come out byte for byte.
    Block ramp(frames), exact(frames);
    PrepareAndWrite(handle, ramp);
    PrepareAndWrite(handle, exact);
    sink_.CompleteBlocks(2);
    ASSERT_TRUE(WaitForDone(3));
    // Skips the quiet block and the ramp, which relies on scaling keeping a block's length.
    EXPECT_EQ(sink_.Bytes().substr(2 * frames.size()), frames);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

TEST_F(WaveOutDevice, AVolumeOnSamplesItCannotScaleIsRefused) {
    HWAVEOUT handle = 0;
    ASSERT_EQ(Open(handle, PcmFormat(2, 44100, 24)), MMSYSERR_NOERROR);
    // The device itself opens at 24 bits; it is the scaling that is refused.
    EXPECT_EQ(waveOutSetVolume(handle, 0x80008000u), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutSetVolume(handle, 0x80008000u), MMSYSERR_INVALHANDLE);
    DWORD volume = 0;
    EXPECT_EQ(waveOutGetVolume(handle, &volume), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutDevice, AFormatTheOutputCannotPlayFailsTheOpenWithoutNotifying) {
    WAVEFORMATEX notPcm = PcmFormat(2, 44100, 16);
    notPcm.wFormatTag = 3;
    WAVEFORMATEX misaligned = PcmFormat(2, 44100, 16);
    // Two channels of 16 bits need 4 bytes a frame, so 2 contradicts the other fields.
    misaligned.nBlockAlign = 2;
    const struct {
        const char* name;
        WAVEFORMATEX format;
    } refused[] = {
        {"no channels", PcmFormat(0, 44100, 16)}, {"12 bits", PcmFormat(1, 8000, 12)},
        {"no rate", PcmFormat(2, 0, 16)},         {"not PCM", notPcm},
        {"block align off", misaligned},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        // A value that the open must leave alone when it fails.
        HWAVEOUT handle = 77;
        EXPECT_EQ(Open(handle, row.format), WAVERR_BADFORMAT);
        EXPECT_EQ(handle, 77u);
        EXPECT_NE(waveOutOpenErrorText().find("unsupported sample format"), std::string::npos)
            << waveOutOpenErrorText();
    }
    // From here the format is fine and the sink refuses. Its code and its text must both reach the
    // caller unchanged.
    sink_.RefuseOpens(MMSYSERR_NODRIVER, "Connection refused");
    HWAVEOUT handle = 0;
    EXPECT_EQ(Open(handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutOpenErrorText(), "Connection refused");
    ProcessEventsFor(50ms);
    // Covers all the failed opens above: none of them may send even MM_WOM_OPEN.
    EXPECT_TRUE(received_.empty());
}

TEST(WaveOutRealTime, BlocksComeBackByThemselvesAtTheFormatsPace) {
    MemorySink sink(MemorySink::Pace::RealTime);
    int done = 0;
    const HWND window =
        AllocateHWnd([&](TMessage& message) { done += message.Msg == MM_WOM_DONE; });
    const WAVEFORMATEX format = PcmFormat(1, 8000, 8);
    HWAVEOUT handle = 0;
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, window, 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    Block a(std::string(400, 'a')), b(std::string(400, 'b')); // 50 ms each
    for (Block* block : {&a, &b}) {
        waveOutPrepareHeader(handle, &block->header, HeaderSize);
        waveOutWrite(handle, &block->header, HeaderSize);
    }
    // Nothing tells this sink to finish a block, so both have to come back through its own clock.
    EXPECT_TRUE(ProcessEventsUntil([&] { return done == 2; }));
    EXPECT_EQ(sink.BlocksFinished(), 2u);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    DeallocateHWnd(window);
}

// The sound server dies while blocks play and comes back later: every block still comes back once,
// in order, the ones heard before go to no one again, and the rest play on from where it was.
TEST(WaveOutLostOutput, BlocksComeBackInTimeWhileLostAndTheNextOnesPlayOnceBack) {
    MemorySink sink(MemorySink::Pace::RealTime);
    std::vector<UINT> messages;
    std::vector<LPARAM> done;
    const HWND window = AllocateHWnd([&](TMessage& message) {
        messages.push_back(message.Msg);
        if (message.Msg == MM_WOM_DONE)
            done.push_back(message.LParam);
    });
    const WAVEFORMATEX format = PcmFormat(1, 8000, 8);
    HWAVEOUT handle = 0;
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, window, 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    // Held by pointer because the vector moves its elements as it grows, while the device keeps
    // the address of each header.
    std::vector<std::unique_ptr<Block>> blocks; // 100 ms each, two seconds in all
    for (char name = 'a'; name < 'a' + 20; ++name) {
        blocks.push_back(std::make_unique<Block>(std::string(800, name)));
        waveOutPrepareHeader(handle, &blocks.back()->header, HeaderSize);
        waveOutWrite(handle, &blocks.back()->header, HeaderSize);
    }
    // The first block has to be in the sink before the loss, since its bytes are expected at the
    // start of what was played.
    ASSERT_TRUE(sink.WaitForBlocksStarted(1));

    testing::internal::CaptureStderr();
    // Refusal is set up before the loss; the other way round, a quick retry could succeed and the
    // output would hardly be lost.
    sink.RefuseOpens(MMSYSERR_NODRIVER, "Connection refused");
    sink.LoseOutput("Connection terminated");
    // The count includes the open at the start, so two means that one retry has been made.
    ASSERT_TRUE(ProcessEventsUntil([&] { return sink.CallCount("open") >= 2; }))
        << "no second attempt to reach the output";
    EXPECT_GE(done.size(), 2u) << "blocks come back while the output is lost";
    // Ends the refusal, so the next retry can get through.
    sink.RefuseOpens(MMSYSERR_NOERROR, {});
    ASSERT_TRUE(ProcessEventsUntil([&] { return done.size() == blocks.size(); }));
    const std::string errors = testing::internal::GetCapturedStderr();

    std::vector<LPARAM> written;
    std::string all;
    for (const auto& block : blocks) {
        written.push_back(Address(*block));
        all += block->bytes;
    }
    EXPECT_EQ(done, written);
    const std::string played = sink.Bytes();
    ASSERT_GT(played.size(), 800u) << "nothing played once the output was back";
    EXPECT_EQ(played.substr(0, 800), blocks[0]->bytes);
    EXPECT_LT(played.size(), all.size());
    // What followed the first block must be the tail of everything written. With 2400 bytes
    // played, the last 1600 have to be the blocks of 's' and 't'; a gap or a repeat after the
    // return would break the match.
    EXPECT_EQ(played.substr(800), all.substr(all.size() - (played.size() - 800)))
        << "after the lost block the rest plays on in order, each block once";
    const auto lost = std::find(messages.begin(), messages.end(), MM_WOM_OUTPUT_LOST);
    EXPECT_NE(lost, messages.end());
    // The search starts at the loss, so a return reported before it would not count.
    EXPECT_NE(std::find(lost, messages.end(), MM_WOM_OUTPUT_BACK), messages.end());
    // The whole text is compared: one line for the loss and one for the return, however many
    // retries failed between them.
    EXPECT_EQ(errors, "sonrel: sound server lost: Connection terminated; retrying\n"
                      "sonrel: sound server back\n");

    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    DeallocateHWnd(window);
}

TEST(WaveOutLostOutput, AResetWhileLostReturnsEveryBlockAtOnce) {
    MemorySink sink;
    std::vector<LPARAM> done;
    const HWND window = AllocateHWnd([&](TMessage& message) {
        if (message.Msg == MM_WOM_DONE)
            done.push_back(message.LParam);
    });
    HWAVEOUT handle = 0;
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, window, 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    // 176400 bytes are one second in this format.
    Block a(std::string(176400, 'a')), b(std::string(176400, 'b'));
    for (Block* block : {&a, &b}) {
        waveOutPrepareHeader(handle, &block->header, HeaderSize);
        waveOutWrite(handle, &block->header, HeaderSize);
    }
    ASSERT_TRUE(sink.WaitForBlocksStarted(1));
    sink.RefuseOpens(MMSYSERR_NODRIVER, "Connection refused");
    testing::internal::CaptureStderr();
    sink.LoseOutput("Connection terminated");
    // The close shows that the loss has been noticed. A reset before that could still find an
    // output to flush, which the check below rules out.
    ASSERT_TRUE(ProcessEventsUntil([&] { return sink.CallCount("close") >= 1; }));

    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    // As with a live output, the flags must be settled when the reset returns, before the messages
    // are processed.
    EXPECT_EQ(a.header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(b.header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    ASSERT_TRUE(ProcessEventsUntil([&] { return done.size() == 2; }));
    EXPECT_EQ(done, (std::vector<LPARAM>{Address(a), Address(b)}));
    EXPECT_EQ(sink.CallCount("flush"), 0u) << "no output to flush";
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    // Ends the capture and drops its text, which this test does not check.
    testing::internal::GetCapturedStderr();
    DeallocateHWnd(window);
}

} // namespace
} // namespace sonrel
