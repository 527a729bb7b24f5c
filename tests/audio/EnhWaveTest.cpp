/*
 * Drives TEnhWaveOut against a sink in memory, where the test decides when blocks complete and
 * reads back the bytes, formats and calls that reached the device. Notifications come to the
 * component as window messages, so a test runs the event loop before it counts events, or sends a
 * done message itself to choose the moment and the header. The header heap notes its frees in the
 * sink's call log, which puts them in one sequence with the device calls. The sink and the heap
 * must outlive the component that uses them, so tests declare the heap first.
 */
#include "audio/EnhWave.h"

#include "platform/sound/MemorySink.h"
#include "tests/support/EventLoop.h"
#include "tests/support/QueueWalk.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace sonrel {
namespace {

using test::ProcessEventsFor;
using test::ProcessEventsUntil;
using test::QueueOf;
using namespace std::chrono_literals;

// Takes the length from the header, so zero bytes in the data are kept. The header must still be
// queued, because a freed one may no longer have its data.
std::string BytesOf(const WAVEHDR* header) {
    return {header->lpData, header->dwBufferLength};
}

// Counts what each event gets, and checks the sender is the component.
struct EventCounts {
    // The handlers keep references to this object and to `wave`, so neither may move or go away
    // while events can still fire. Handlers set earlier are replaced.
    void Attach(TEnhWaveOut& wave) {
        auto count = [this, &wave](int& counter) {
            return [this, &wave, &counter](void* sender) {
                // Once set it stays set, so a single check at the end of a test covers every event
                // before it.
                wrongSender |= sender != &wave;
                ++counter;
            };
        };
        wave.OnOpen = count(opens);
        wave.OnDone = count(dones);
        wave.OnClose = count(closes);
    }
    int opens = 0;
    int dones = 0;
    int closes = 0;
    bool wrongSender = false;
};

// Hands out headers from a pool that gives the most recently freed one back first, so a test can
// make a new block take the address of one that was just freed. Frees are noted in the sink's log.
class ReusingHeap {
public:
    explicit ReusingHeap(MemorySink& sink) : sink_(sink) {}
    // Deletes only the headers that were given back; those still handed out belong to the
    // component, which must therefore be destroyed first.
    ~ReusingHeap() {
        for (WAVEHDR* header : free_)
            delete header;
    }

    // Both functions capture `this`, so the heap must stay where it is as long as a component
    // holds them.
    THeaderHeap Heap() {
        return {[this] {
                    ++live_;
                    if (free_.empty())
                        return new WAVEHDR{};
                    // Last in, first out: after one free, the next allocation gets that same
                    // address. The header keeps its old contents, as nothing clears it here.
                    WAVEHDR* header = free_.back();
                    free_.pop_back();
                    return header;
                },
                [this](WAVEHDR* header) {
                    --live_;
                    sink_.NoteCall("free header");
                    // Kept instead of deleted, so the address in a late notification still points
                    // at a live object.
                    free_.push_back(header);
                }};
    }
    // Headers handed out and not yet given back; 0 means the component holds none.
    int Live() const { return live_; }

private:
    MemorySink& sink_;
    std::vector<WAVEHDR*> free_;
    int live_ = 0;
};

class EnhWaveOut : public ::testing::Test {
protected:
    // A failed assertion here leaves only this helper; the test that called it runs on.
    void OpenPlayerFormat(TEnhWaveOut& wave) {
        wave.channels = 2;
        wave.samples = 44100;
        wave.SampleBits = 16;
        wave.Open();
        ASSERT_TRUE(wave.Opened());
    }

    MemorySink sink_;
};

TEST_F(EnhWaveOut, ANewComponentIsClosedEmptyAndMakesNoDeviceCallOnClose) {
    TEnhWaveOut wave;
    EXPECT_EQ(wave.channels, 1);
    EXPECT_EQ(wave.samples, 8000);
    EXPECT_EQ(wave.SampleBits, 8);
    EXPECT_EQ(wave.DeviceID(), 0u);
    EXPECT_FALSE(wave.OnOpen || wave.OnDone || wave.OnClose);
    EXPECT_FALSE(wave.Opened());
    EXPECT_FALSE(wave.BlocksQueued());
    EXPECT_EQ(wave.Queue(), nullptr);
    // The window exists from construction on, before any device is opened.
    EXPECT_NE(wave.Window(), 0u);
    wave.Stop();
    wave.Close();
    EXPECT_TRUE(sink_.Calls().empty());
}

TEST_F(EnhWaveOut, OpenDescribesTheFormatOfTheThreeProperties) {
    // The block align is channels * bits / 8, and the byte rate is that times the samples: 2 * 16
    // / 8 = 4, and 4 * 44'100 = 176'400.
    const struct {
        std::int32_t channels, samples, bits;
        std::uint16_t blockAlign;
        std::uint32_t bytesPerSecond;
        bool opens;
    } rows[] = {
        {2, 44100, 16, 4, 176'400, true},
        {1, 8000, 8, 1, 8'000, true},
        {1, 8000, 12, 1, 8'000, false}, // 12 / 8 drops its remainder; no output plays 12 bits
        {0, 8000, 8, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.channels << " " << row.samples << " " << row.bits);
        TEnhWaveOut wave;
        EventCounts events;
        events.Attach(wave);
        wave.channels = row.channels;
        wave.samples = row.samples;
        wave.SampleBits = row.bits;
        wave.Open();
        EXPECT_EQ(wave.Opened(), row.opens);
        // The sink records the format of refused opens too, so the rows that do not open are
        // checked in the same way.
        const WAVEFORMATEX format = sink_.Formats().back();
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, row.channels);
        EXPECT_EQ(format.nSamplesPerSec, static_cast<std::uint32_t>(row.samples));
        EXPECT_EQ(format.wBitsPerSample, row.bits);
        EXPECT_EQ(format.nBlockAlign, row.blockAlign);
        EXPECT_EQ(format.nAvgBytesPerSec, row.bytesPerSecond);
        EXPECT_EQ(format.cbSize, 0);
        // Runs for a fixed time instead of until an event, because the rows that fail must show
        // that none arrives.
        ProcessEventsFor(30ms);
        EXPECT_EQ(events.opens, row.opens ? 1 : 0) << "OPEN comes to the component's window";
        EXPECT_FALSE(events.wrongSender);
    }
}

TEST_F(EnhWaveOut, PlaysCopiesOfTheBlocksInOrderAndFreesEachWhenDone) {
    TEnhWaveOut wave;
    EventCounts events;
    events.Attach(wave);
    std::vector<const WAVEHDR*> queueAtDone;
    // Replaces the handler that Attach set, so this one has to check the sender and count for
    // itself.
    wave.OnDone = [&](void* sender) {
        EXPECT_EQ(sender, &wave);
        ++events.dones;
        queueAtDone.push_back(wave.Queue());
    };
    OpenPlayerFormat(wave);

    // All three texts are 12 bytes long, so if the queue kept the caller's pointer, the last one
    // would show up in the blocks.
    std::string buffer = "first block.";
    wave.Write(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    buffer = "second block";
    wave.Write(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    buffer = "overwritten!"; // the caller may reuse its buffer at once
    EXPECT_TRUE(wave.BlocksQueued());
    // Saved while both blocks are queued; after the dones only the addresses are compared, as the
    // headers are gone by then.
    const std::vector<const WAVEHDR*> queue = QueueOf(wave);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(BytesOf(queue[0]), "first block.");
    EXPECT_EQ(BytesOf(queue[1]), "second block");

    sink_.CompleteBlocks(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.dones == 2; }));
    EXPECT_EQ(sink_.Bytes(), "first block.second block");
    // Each block is freed before OnDone runs, so the handler sees the queue without it.
    EXPECT_EQ(queueAtDone, (std::vector<const WAVEHDR*>{queue[1], nullptr}));
    EXPECT_FALSE(wave.BlocksQueued());
}

TEST_F(EnhWaveOut, ADoneNotificationReleasesItsBlockWhereverItStandsAndNothingElse) {
    ReusingHeap heap(sink_);
    TEnhWaveOut wave(heap.Heap());
    EventCounts events;
    events.Attach(wave);
    OpenPlayerFormat(wave);
    for (const char* bytes : {"A", "B", "C"})
        wave.Write(bytes, 1);
    const std::vector<const WAVEHDR*> blocks = QueueOf(wave);
    // Resets the device directly and not through Stop, so the component still counts its blocks as
    // queued while the device no longer holds them.
    ASSERT_EQ(blocks.size(), 3u);
    // The device hands the blocks back; their own notifications wait while the test sends its own.
    ASSERT_EQ(waveOutReset(wave.DeviceID()), MMSYSERR_NOERROR);

    // SendMessage runs the window's handler before it returns, so the effects can be checked at
    // once and the posted notifications stay waiting.
    auto done = [&](const void* header) {
        return SendMessage(wave.Window(), MM_WOM_DONE, wave.DeviceID(),
                           reinterpret_cast<LPARAM>(header));
    };
    const WAVEHDR unknown{};
    EXPECT_EQ(done(nullptr), 0);
    EXPECT_EQ(done(&unknown), 0);
    EXPECT_EQ(QueueOf(wave), blocks);
    EXPECT_TRUE(wave.BlocksQueued());
    // Null and an unknown header release nothing, yet OnDone fires for each of them.
    EXPECT_EQ(events.dones, 2);

    // The middle block goes first, then the head, then the last one, so unlinking is tested at
    // each place in the list.
    done(blocks[1]);
    EXPECT_EQ(QueueOf(wave), (std::vector<const WAVEHDR*>{blocks[0], blocks[2]}));
    done(blocks[0]);
    EXPECT_EQ(QueueOf(wave), (std::vector<const WAVEHDR*>{blocks[2]}));
    EXPECT_TRUE(wave.BlocksQueued());
    done(blocks[2]);
    EXPECT_EQ(wave.Queue(), nullptr);
    EXPECT_FALSE(wave.BlocksQueued());
    // Two from the headers that matched nothing and three from the real blocks.
    EXPECT_EQ(events.dones, 5);
    EXPECT_EQ(heap.Live(), 0);

    EXPECT_EQ(SendMessage(wave.Window(), 0x0400, 1, 2), 0);
    // The open notification is still waiting as well, since the event loop has not run since the
    // open.
    EXPECT_EQ(events.opens + events.closes, 0) << "other messages fire nothing";
    EXPECT_FALSE(events.wrongSender);
}

TEST_F(EnhWaveOut, ADoneForABlockTheDeviceStillPlaysFreesNothing) {
    ReusingHeap heap(sink_);
    TEnhWaveOut wave(heap.Heap());
    OpenPlayerFormat(wave);
    wave.Write("A", 1);
    const std::vector<const WAVEHDR*> blocks = QueueOf(wave);
    // Nothing has completed the block, so the device still holds it; freeing it now would take the
    // memory from under the playback.
    SendMessage(wave.Window(), MM_WOM_DONE, wave.DeviceID(), reinterpret_cast<LPARAM>(blocks[0]));
    EXPECT_EQ(QueueOf(wave), blocks) << "a block still playing was freed";
    EXPECT_EQ(heap.Live(), 1);
    wave.Close();
    EXPECT_EQ(heap.Live(), 0);
}

TEST_F(EnhWaveOut, StopThenCloseResetsOnceAndFreesEveryBlockBeforeClosing) {
    ReusingHeap heap(sink_);
    TEnhWaveOut wave(heap.Heap());
    EventCounts events;
    events.Attach(wave);
    OpenPlayerFormat(wave);
    wave.Stop();
    EXPECT_EQ(sink_.CallCount("flush"), 0u) << "nothing queued, so no reset";

    wave.Write("one", 3);
    wave.Write("two", 3);
    // Without this wait the reset could come before the device took the first block, and the log
    // would lack its "write".
    ASSERT_TRUE(sink_.WaitForBlocksStarted(1));
    wave.Stop();
    EXPECT_FALSE(wave.BlocksQueued());
    EXPECT_EQ(QueueOf(wave).size(), 2u) << "Stop leaves the blocks to their notifications";
    wave.Close();
    EXPECT_FALSE(wave.Opened());
    EXPECT_EQ(wave.Queue(), nullptr);
    EXPECT_EQ(heap.Live(), 0);
    // One "write", as the second block never started, and one "flush", as Close does not repeat
    // the reset that Stop made. Both frees come before "close".
    EXPECT_EQ(sink_.Calls(), (std::vector<std::string>{"open", "write", "flush", "free header",
                                                       "free header", "close"}));

    // The reset's notifications arrive after Close: they free nothing, but OnDone still fires.
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.closes == 1; }));
    // The close event alone does not prove that both dones have been handled, so the loop runs a
    // little longer.
    ProcessEventsFor(30ms);
    EXPECT_EQ(events.dones, 2);
    EXPECT_FALSE(wave.BlocksQueued());
    wave.Close();
    EXPECT_EQ(sink_.CallCount("close"), 1u) << "a second Close makes no device call";
}

TEST_F(EnhWaveOut, ALateDoneNeverReleasesABlockQueuedAfterTheCloseAtTheSameAddress) {
    const struct {
        const char* name;
        bool reopen;
    } rows[] = {{"written after reopening", true}, {"written while closed", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReusingHeap heap(sink_);
        auto wave = std::make_unique<TEnhWaveOut>(heap.Heap());
        EventCounts events;
        events.Attach(*wave);
        OpenPlayerFormat(*wave);
        wave->Write("old", 3);
        // Kept as an address to compare with; the header itself goes back to the heap in the Close
        // below.
        const WAVEHDR* old = wave->Queue();
        wave->Close(); // the reset's done notification for `old` is still on its way
        if (row.reopen)
            OpenPlayerFormat(*wave);
        wave->Write("new", 3);
        ASSERT_EQ(wave->Queue(), old) << "the heap hands the freed header out again";

        // This done belongs to the old block but carries the address the new one now has. OnDone
        // fires for it, and the new block must stay queued.
        ASSERT_TRUE(ProcessEventsUntil([&] { return events.dones == 1; }));
        ProcessEventsFor(30ms);
        ASSERT_EQ(wave->Queue(), old) << "the new block is still queued";
        EXPECT_EQ(BytesOf(wave->Queue()), "new");
        EXPECT_TRUE(wave->BlocksQueued());
        EXPECT_EQ(heap.Live(), 1);

        // Only the reopened device can play the new block; in the other row it stays queued until
        // the destructor.
        if (row.reopen) {
            sink_.CompleteBlocks(1);
            ASSERT_TRUE(ProcessEventsUntil([&] { return events.dones == 2; }));
            EXPECT_EQ(wave->Queue(), nullptr);
            EXPECT_EQ(heap.Live(), 0);
        }
        wave.reset();
        EXPECT_EQ(heap.Live(), 0) << "the destructor frees what it still holds";
    }
}

TEST_F(EnhWaveOut, DestroyingItWhilePlayingResetsFreesClosesAndSilencesTheWindow) {
    ReusingHeap heap(sink_);
    EventCounts events;
    {
        TEnhWaveOut wave(heap.Heap());
        events.Attach(wave);
        OpenPlayerFormat(wave);
        // Gets the open event out of the way while the component is alive, so that only later
        // notifications are pending when it is destroyed.
        ProcessEventsUntil([&] { return events.opens == 1; });
        wave.Write("one", 3);
        wave.Write("two", 3);
        ASSERT_TRUE(sink_.WaitForBlocksStarted(1));
    }
    EXPECT_EQ(heap.Live(), 0);
    // The same sequence as Stop followed by Close: the destructor resets, frees both headers and
    // only then closes.
    EXPECT_EQ(sink_.Calls(), (std::vector<std::string>{"open", "write", "flush", "free header",
                                                       "free header", "close"}));
    // The notifications of the reset and the close would be delivered here, after the component
    // has gone; `events` outlives it to catch them.
    ProcessEventsFor(50ms);
    EXPECT_EQ(events.dones + events.closes, 0) << "what was on its way fires nothing";
}

// Percent on the mixer's cubic scale: 50 % is a gain of 0.125, 0x2000 of the device's 0xFFFF.
TEST_F(EnhWaveOut, TheVolumeIsPercentOnTheMixersScaleAndGoesToTheDeviceFromItsOpenOn) {
    TEnhWaveOut wave;
    int changes = 0;
    wave.OnVolumeChange = [&](void*) { ++changes; };
    EXPECT_EQ(wave.Volume(), 100);
    for (const int refused : {-1, 101, 1000})
        EXPECT_FALSE(wave.SetVolume(refused)) << refused;
    EXPECT_EQ(changes, 0);

    // Set while closed, so the value has to be kept and handed to the device by the open that
    // follows.
    ASSERT_TRUE(wave.SetVolume(50));
    EXPECT_EQ(changes, 1);
    OpenPlayerFormat(wave);
    DWORD volume = 0;
    ASSERT_EQ(waveOutGetVolume(wave.DeviceID(), &volume), MMSYSERR_NOERROR);
    // The device takes one 16-bit level for each of the two channels, so 0x2000 appears in both
    // halves.
    EXPECT_EQ(volume, 0x20002000u);

    // The gain is the cube of the percentage, rounded: 25 % gives 0.015625 * 65'535, about 1'024
    // or 0x0400, and 10 % gives 0.001 * 65'535, about 66 or 0x0042.
    const struct {
        int percent;
        DWORD device;
    } scale[] = {{100, 0xFFFFFFFFu}, {0, 0}, {25, 0x04000400u}, {10, 0x00420042u}};
    for (const auto& step : scale) {
        ASSERT_TRUE(wave.SetVolume(step.percent));
        ASSERT_EQ(waveOutGetVolume(wave.DeviceID(), &volume), MMSYSERR_NOERROR);
        EXPECT_EQ(volume, step.device) << step.percent;
        EXPECT_EQ(wave.Volume(), step.percent);
    }
    // One change from the 50 before the open and four from the table.
    EXPECT_EQ(changes, 5);
    EXPECT_TRUE(wave.SetVolume(10));
    EXPECT_EQ(changes, 5) << "no change, no event";

    wave.Close();
    OpenPlayerFormat(wave);
    ASSERT_EQ(waveOutGetVolume(wave.DeviceID(), &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x00420042u) << "kept over Close and Open";
}

TEST_F(EnhWaveOut, WithoutADeviceBlocksStayQueuedUntilTheComponentGoes) {
    sink_.RefuseOpens(MMSYSERR_NODRIVER, "Connection refused");
    ReusingHeap heap(sink_);
    auto wave = std::make_unique<TEnhWaveOut>(heap.Heap());
    EventCounts events;
    events.Attach(*wave);
    wave->Open();
    EXPECT_FALSE(wave->Opened());
    wave->Write("lost", 4);
    EXPECT_TRUE(wave->BlocksQueued());
    // Stop ends the queued state even without a device, but the header stays in the list.
    wave->Stop();
    EXPECT_FALSE(wave->BlocksQueued());
    wave->Close();
    EXPECT_EQ(QueueOf(*wave).size(), 1u) << "Close frees nothing while the device is not open";
    wave.reset();
    EXPECT_EQ(heap.Live(), 0);
    // Neither "flush" nor "close" appears, since no device was ever opened; the one free comes
    // from the destructor.
    EXPECT_EQ(sink_.Calls(), (std::vector<std::string>{"open", "free header"}));
    ProcessEventsFor(30ms);
    EXPECT_EQ(events.opens + events.dones + events.closes, 0);
}

} // namespace
} // namespace sonrel
