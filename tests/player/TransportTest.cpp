// The transport against the real wave output component playing into memory.

#include "player/Transport.h"

#include "audio/EnhWave.h"
#include "platform/sound/MemorySink.h"
#include "player/PlaybackState.h"
#include "player/StatusDisplay.h"
#include "tests/player/PlayerParts.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/EventLoop.h"
#include "tests/support/QueueWalk.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace sonrel::test {
namespace {

// Runs a Transport with its PlaybackState and TEnhWaveOut over a MemorySink, while RecordingStatus
// keeps the last text set in each display field. Play fills and queues two blocks. A test then
// completes blocks on the sink, and each done event makes the transport queue the next one, so the
// reader runs two blocks ahead of the sound. Done events come through the event loop, so a test
// has to wait for them before it checks. The expected numbers rest on a block of 176,400 bytes and
// a seek step of 882,000.
class RecordingStatus : public StatusDisplay {
public:
    void SetPlayCaption(const std::string& text) override { Set(caption, text); }
    void SetProgress(int percent) override {
        progress = percent;
        ++changes;
    }
    void SetEntryText(const std::string& text) override { Set(entry, text); }
    void SetLengthText(const std::string& text) override { Set(length, text); }
    void SetNumberText(const std::string& text) override { Set(number, text); }
    void SetCountText(const std::string& text) override { Set(count, text); }

    std::string caption = "Play";
    int progress = 0;
    std::string entry, length, number, count;
    // Counts calls, not differences: setting the same text again still adds one, so an unchanged
    // count shows that the display was left alone.
    int changes = 0;

private:
    void Set(std::string& field, const std::string& text) {
        field = text;
        ++changes;
    }
};

std::string Slice(const std::string& bytes, std::size_t from, std::size_t count) {
    return bytes.substr(from, count);
}

// The members are built from top to bottom and destroyed the other way round. The playlist must
// come before the state that reads it, the transport after the state, status and device it is
// given, and the sink before the device so that it outlives it.
class TransportTest : public ::testing::Test {
protected:
    TransportTest() { DriveLikeTheWindow(device, transport, doneEvents); }

    // Lets the device finish `count` more blocks and waits for their done events.
    void FinishBlocks(int count) {
        // The target is taken before the sink completes anything, so an event that arrives early
        // still counts towards it.
        const int target = doneEvents + count;
        sink.CompleteBlocks(static_cast<std::size_t>(count));
        ASSERT_TRUE(ProcessEventsUntil([&] { return doneEvents >= target; }));
    }

    // The next bytes the reader gives: the start of a fill made now.
    std::string NextBytesRead(std::int32_t count) {
        // The fill overwrites the buffer and moves the source position on, so a position has to be
        // checked before this is called.
        state->FillBuffer(0);
        return {reinterpret_cast<const char*>(state->Buffer().data()),
                static_cast<std::size_t>(count)};
    }

    TempFolder dir;
    MemorySink sink;
    VectorPlaylist playlist;
    std::unique_ptr<PlaybackState> state = std::make_unique<PlaybackState>(playlist);
    RecordingStatus status;
    TEnhWaveOut device;
    Transport transport{*state, playlist, status, device};
    int doneEvents = 0;
};

// With no entry to open, Play must return before it reaches the device or the display; the index
// keeps its idle value of -1.
TEST_F(TransportTest, PlayWithAnEmptyPlaylistChangesNothing) {
    transport.PlayOrStop();
    EXPECT_FALSE(state->Playing());
    EXPECT_EQ(state->CurrentIndex(), -1);
    EXPECT_EQ(status.changes, 0);
    EXPECT_FALSE(device.Opened());
    EXPECT_EQ(sink.CallCount("open"), 0u);
}

// The display is written between the two fills. After the first, the reader is 176,400 bytes into
// a; the second takes the last 123,600 bytes of a and 52,800 of b. So the display says entry 1,
// counted from one, while CurrentIndex is already 1, counted from zero, which is b.
TEST_F(TransportTest, PlayQueuesTwoBlocksAndShowsWhatTheFirstFillLeft) {
    const std::string a = Samples(300000, 1);
    const std::string b = Samples(100000, 2);
    playlist.Append(dir.Write("a.wav", CanonicalWav(a)));
    playlist.Append(dir.Write("b.wav", CanonicalWav(b)));

    transport.PlayOrStop();
    EXPECT_TRUE(state->Playing());
    EXPECT_TRUE(device.Opened());
    const std::vector<std::string> blocks = QueuedBlocks(device);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(SameBytes(blocks[0], Slice(a, 0, BufferSize)));
    EXPECT_TRUE(SameBytes(blocks[1], Slice(a, BufferSize, 123600) + Slice(b, 0, 52800)));

    EXPECT_EQ(status.caption, "Stop");
    EXPECT_EQ(status.entry, playlist.Entry(0));
    EXPECT_EQ(status.length, "300000");
    EXPECT_EQ(status.number, "1");
    EXPECT_EQ(status.count, "2");
    EXPECT_EQ(status.progress, 58); // 176,400 div 3,000
    EXPECT_EQ(state->CurrentIndex(), 1);
}

// Each done takes one block off the queue and adds one, so the queue stays at two. After done 1
// the newest block is the third of the stream and starts at byte 352,800.
TEST_F(TransportTest, EachBlockDoneQueuesExactlyOneBlock) {
    const std::string a = Samples(300000, 3);
    const std::string b = Samples(100000, 4);
    playlist.Append(dir.Write("a.wav", CanonicalWav(a)));
    playlist.Append(dir.Write("b.wav", CanonicalWav(b)));
    transport.PlayOrStop();

    constexpr int Dones = 4;
    const std::string stream = Cycle({a, b}, (Dones + 2) * BufferSize);
    for (int done = 1; done <= Dones; ++done) {
        FinishBlocks(1);
        const std::vector<std::string> blocks = QueuedBlocks(device);
        ASSERT_EQ(blocks.size(), 2u) << "after done " << done;
        EXPECT_TRUE(SameBytes(blocks[1], Slice(stream, (done + 1) * BufferSize, BufferSize)))
            << "after done " << done;
    }
    // Finishes the last two of the six compared blocks. The blocks that these dones queue lie
    // beyond the compared range.
    FinishBlocks(2);
    EXPECT_TRUE(SameBytes(Slice(sink.Bytes(), 0, stream.size()), stream));
}

// The done shows b at 52,800 of 100,000 bytes, 52 percent, and only then fills. That fill takes
// the last 47,200 bytes of b and 129,200 of a, which is why CurrentIndex is 0 again.
TEST_F(TransportTest, BlockDoneShowsTheStateBeforeItsFill) {
    const std::string a = Samples(300000, 5);
    const std::string b = Samples(100000, 6);
    playlist.Append(dir.Write("a.wav", CanonicalWav(a)));
    playlist.Append(dir.Write("b.wav", CanonicalWav(b)));
    transport.PlayOrStop();

    FinishBlocks(1);
    // Play's second fill left b at 52,800 bytes; this done's own fill has since gone back to a.
    EXPECT_EQ(status.entry, playlist.Entry(1));
    EXPECT_EQ(status.length, "100000");
    EXPECT_EQ(status.number, "2");
    EXPECT_EQ(status.count, "2");
    EXPECT_EQ(status.progress, 52);
    EXPECT_EQ(state->CurrentIndex(), 0);
}

// The done events of the returned blocks are still on their way when the second PlayOrStop comes
// back. The checks therefore fall in two halves: the idle state right after Stop, and the same
// state once the late events have arrived.
TEST_F(TransportTest, StopEmptiesTheDisplayAndTheReturnedBlocksQueueNothing) {
    const std::string a = Samples(300000, 7);
    playlist.Append(dir.Write("a.wav", CanonicalWav(a)));
    transport.PlayOrStop();
    transport.PlayOrStop();

    EXPECT_FALSE(state->Playing());
    EXPECT_EQ(state->CurrentIndex(), -1);
    EXPECT_EQ(status.caption, "Play");
    EXPECT_EQ(status.entry, "");
    EXPECT_EQ(status.length, "");
    EXPECT_EQ(status.number, "");
    EXPECT_EQ(status.count, "");
    EXPECT_EQ(status.progress, 0);
    EXPECT_FALSE(device.Opened());
    EXPECT_FALSE(state->SourceFile().IsOpen());
    EXPECT_EQ(sink.CallCount("flush"), 1u);
    EXPECT_EQ(sink.CallCount("close"), 1u);

    // The reset hands both blocks back; their done events find playback stopped.
    const int changesBefore = status.changes;
    ASSERT_TRUE(ProcessEventsUntil([&] { return doneEvents >= 2; }));
    EXPECT_TRUE(QueuedBlocks(device).empty());
    EXPECT_EQ(status.changes, changesBefore);
    EXPECT_EQ(sink.CallCount("open"), 1u);

    transport.PlayOrStop();
    const std::vector<std::string> blocks = QueuedBlocks(device);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(SameBytes(blocks[0], Slice(a, 0, BufferSize)));
    EXPECT_EQ(status.number, "1");
}

// The blocks the first Stop handed back are still on their way when Play opens the device again:
// their done events must not refill the new playback, which keeps two blocks queued.
TEST_F(TransportTest, DoneEventsOfAnEarlierPlayQueueNothingInANewOne) {
    // Long enough for the three blocks looked at to come from one pass over a: 3 * 176,400 =
    // 529,200.
    const std::string a = Samples(900000, 9);
    playlist.Append(dir.Write("a.wav", CanonicalWav(a)));
    transport.PlayOrStop();
    transport.PlayOrStop();
    transport.PlayOrStop();
    ASSERT_TRUE(ProcessEventsUntil([&] { return doneEvents >= 2; }));
    EXPECT_EQ(QueuedBlocks(device).size(), 2u);
    // Two fills and no more: a refill by one late event would have put this at 529,200.
    EXPECT_EQ(state->SourcePosition(), 2 * BufferSize);

    FinishBlocks(1);
    const std::vector<std::string> blocks = QueuedBlocks(device);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(SameBytes(blocks[1], Slice(a, 2 * BufferSize, BufferSize)));
    EXPECT_EQ(status.number, "1");
}

// A refused open must leave the same idle state as a Stop, with no file open and nothing queued,
// and the exception carries the sink's reason on to the caller.
TEST_F(TransportTest, DeviceThatCannotBeOpenedLeavesPlaybackIdle) {
    playlist.Append(dir.Write("a.wav", CanonicalWav(Samples(300000, 8))));
    sink.RefuseOpens(MMSYSERR_NODRIVER, "Connection refused");

    try {
        transport.PlayOrStop();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot open the sound device: Connection refused");
    }
    EXPECT_FALSE(state->Playing());
    EXPECT_EQ(state->CurrentIndex(), -1);
    EXPECT_EQ(status.caption, "Play");
    EXPECT_FALSE(device.Opened());
    EXPECT_TRUE(QueuedBlocks(device).empty());
    EXPECT_FALSE(state->SourceFile().IsOpen());
    EXPECT_EQ(sink.CallCount("write"), 0u);
}

// Play opens the first entry as a WAV only for ".WAV" and anything else as a region; moving on,
// the reader opens only ".WAV" and ".REG", so other names play once and then give silence.
TEST_F(TransportTest, FirstEntryIsAWavOrElseARegion) {
    struct Case {
        const char* entry;
        bool regionText;
        // Whether later turns of the playlist give the entry's bytes again; if not, zero bytes
        // fill the rest of the block.
        bool readAgain;
    };
    // The two WAV rows show that the case of the extension does not matter. In v1.2/cut the dot
    // belongs to the folder, and the entry is taken as a region like plain cut.
    const Case cases[] = {{"song.wav", false, true}, {"LOUD.WAV", false, true},
                          {"cut.reg", true, true},   {"cut.txt", true, false},
                          {"cut", true, false},      {"v1.2/cut", true, false}};
    const std::string song = Samples(40000, 9);
    dir.Write("song-data.wav", CanonicalWav(song));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.entry);
        std::filesystem::create_directories(std::filesystem::path(dir / row.entry).parent_path());
        playlist.Clear();
        // A region file has three lines: the recording's path, the first byte and the length in
        // bytes. Here that is bytes 400 to 1,199 of the song.
        playlist.Append(dir.Write(row.entry, row.regionText
                                                 ? dir / "song-data.wav" + "\r\n400\r\n800\r\n"
                                                 : CanonicalWav(song)));
        transport.PlayOrStop();
        const std::vector<std::string> blocks = QueuedBlocks(device);
        ASSERT_EQ(blocks.size(), 2u);
        const std::string yield = row.regionText ? Slice(song, 400, 800) : song;
        // The 800 bytes of cut.reg repeat 220.5 times in a block; the same 800 bytes of cut.txt
        // play once, with 175,600 zero bytes after them.
        const std::string expected = row.readAgain
                                         ? Cycle({yield}, BufferSize)
                                         : yield + std::string(BufferSize - yield.size(), '\0');
        EXPECT_TRUE(SameBytes(blocks[0], expected));
        // Stops, so that the next row's PlayOrStop starts a playback instead of ending this one.
        transport.PlayOrStop();
    }
}

// A 3,000,000-byte recording whose samples start after a LIST chunk, played whole or as a region
// starting 1,000 bytes in.
struct SeekCase {
    const char* name;
    bool region;
    bool forward;
    // Counted from the start of the entry, so for a region from byte 1,000 of the samples.
    std::int32_t positionBytes;
    std::int32_t wantPositionBytes;
    friend void PrintTo(const SeekCase& row, std::ostream* out) { *out << row.name; }
};

class Seek : public TransportTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seek, MovesTheFileAndThePositionTogether) {
    const SeekCase& row = GetParam();
    const std::string data = Samples(3000000, 10);
    // The LIST chunk moves the samples away from where a header of only format and data would put
    // them, so a seek that assumed a fixed header size would read the wrong bytes.
    const std::string wave =
        dir.Write("long.wav", Riff(FormatChunk() + Chunk("LIST", "INFOx") + Chunk("data", data)));
    constexpr std::int32_t RegionStart = 1000;
    constexpr std::int32_t RegionLength = 2000000;
    playlist.Append(row.region ? dir.Write("cut.reg", wave + "\r\n1000\r\n2000000\r\n") : wave);
    const std::int32_t start = row.region ? RegionStart : 0;
    transport.PlayOrStop();
    ASSERT_EQ(state->SourceLength(), row.region ? RegionLength : 3000000);

    state->SeekSource(row.positionBytes);
    if (row.forward)
        transport.SeekForward();
    else
        transport.SeekBack();

    EXPECT_EQ(state->SourcePosition(), row.wantPositionBytes);
    // The reader plays whole frames only: a last partial frame is not heard.
    const auto heard = static_cast<std::int32_t>(
        std::min<std::int64_t>(state->SourceLength() - row.wantPositionBytes, 8) / 4 * 4);
    // At 2,999,999 of 3,000,000 one byte is left, and min(1, 8) / 4 * 4 is 0, so both sides are
    // empty there.
    EXPECT_EQ(NextBytesRead(heard),
              Slice(data, static_cast<std::size_t>(start + row.wantPositionBytes),
                    static_cast<std::size_t>(heard)));
}

// A jump is made only when more than 882,000 bytes lie in its direction. Back from 882,000 stays
// put, while 882,001 lands on 1. Forward from 2,118,000 has exactly 882,000 left and stays put,
// while one byte earlier lands on 2,999,999. A region is measured against its own 2,000,000 bytes,
// which makes 1,118,000 its forward limit.
INSTANTIATE_TEST_SUITE_P(
    Transport, Seek,
    ::testing::Values(SeekCase{"BackAtFiveSeconds", false, false, 882000, 882000},
                      SeekCase{"BackJustPastFiveSeconds", false, false, 882001, 1},
                      SeekCase{"BackFromFarIn", false, false, 1234800, 352800},
                      SeekCase{"ForwardWithFiveSecondsLeft", false, true, 2118000, 2118000},
                      SeekCase{"ForwardWithJustOverFiveSecondsLeft", false, true, 2117999, 2999999},
                      SeekCase{"ForwardFromTheStart", false, true, 352800, 1234800},
                      SeekCase{"RegionBackJustPastFiveSeconds", true, false, 882001, 1},
                      SeekCase{"RegionForwardWithFiveSecondsLeft", true, true, 1118000, 1118000},
                      SeekCase{"RegionForwardWithJustOverFiveSecondsLeft", true, true, 1117999,
                               1999999}),
    [](const auto& info) { return std::string(info.param.name); });

// The two blocks already queued are not touched, so the jump is heard only after them. The reader
// goes from 352,800 to 1,234,800, where the block queued by the next done starts.
TEST_F(TransportTest, SeekIsHeardInTheBlockQueuedAfterIt) {
    const std::string data = Samples(3000000, 11);
    playlist.Append(dir.Write("long.wav", CanonicalWav(data)));
    transport.PlayOrStop();
    transport.SeekForward();
    EXPECT_EQ(state->SourcePosition(), 2 * BufferSize + SeekStep);
    FinishBlocks(1);
    EXPECT_TRUE(
        SameBytes(QueuedBlocks(device).back(), Slice(data, 2 * BufferSize + SeekStep, BufferSize)));
}

// The reader's index is no help here, since it is ahead of the sound. HeardAt has to know where
// inside each block the entry changes: the second turns from a to b at 123,600, the third from b
// to a at 47,200.
TEST_F(TransportTest, WhatIsHeardFollowsEachBlockFromItsStartThroughItsEntryChanges) {
    const std::string a = Samples(300000, 11);
    const std::string b = Samples(100000, 12);
    playlist.Append(dir.Write("a.wav", CanonicalWav(a)));
    playlist.Append(dir / "missing.wav"); // gives no bytes, so it is never heard
    playlist.Append(dir.Write("b.wav", CanonicalWav(b)));
    transport.PlayOrStop();
    ASSERT_EQ(state->CurrentIndex(), 2) << "the reader is two blocks ahead, in b";

    struct Case {
        int dones;
        // Values outside the block are held to its ends: -1 counts as 0, and 2 * 176,400 as the
        // block's end, 52,800 into b.
        std::int64_t playedBytes; // into the block being played
        std::int16_t index;
        std::int64_t positionBytes, lengthBytes;
    } cases[] = {
        {0, 0, 0, 0, 300000},
        {0, -1, 0, 0, 300000},
        {0, BufferSize, 0, BufferSize, 300000},
        {1, 0, 0, BufferSize, 300000},
        {1, 123596, 0, 299996, 300000},
        {1, 123600, 2, 0, 100000}, // the second block turns to b 123,600 bytes in
        {1, 2 * BufferSize, 2, 52800, 100000},
        {2, 0, 2, 52800, 100000},
        {2, 47200, 0, 0, 300000}, // and the third back to a
    };
    int dones = 0;
    for (const Case& c : cases) {
        // The rows rise in dones, since blocks can only be finished, not taken back; a difference
        // of 0 returns at once.
        FinishBlocks(c.dones - dones);
        dones = c.dones;
        const HeardPoint heard = transport.HeardAt(c.playedBytes);
        const std::string where = std::to_string(c.dones) + " dones, " +
                                  std::to_string(c.playedBytes) + " bytes played";
        EXPECT_EQ(heard.index, c.index) << where;
        EXPECT_EQ(heard.entry, playlist.Entry(c.index)) << where;
        EXPECT_EQ(heard.positionBytes, c.positionBytes) << where;
        EXPECT_EQ(heard.lengthBytes, c.lengthBytes) << where;
    }
    transport.PlayOrStop();
    EXPECT_EQ(transport.HeardAt(0).index, -1) << "nothing is heard after Stop";
}

// An output that plays what it is handed later: what is heard is the block that began to play
// that delay ago, from the time it began.
TEST_F(TransportTest, WhatIsHeardIsBehindTheDonesByTheOutputsHeardDelay) {
    // One entry of six blocks, so the position alone tells which block is heard: the third runs
    // from 352,800 to 529,200.
    playlist.Append(dir.Write("long.wav", CanonicalWav(Samples(6 * BufferSize, 11))));
    const struct {
        std::chrono::microseconds delay;
        // A range, because Heard works from the time that has passed, which differs from run to
        // run. An hour's delay reaches back before Play, so the answer is held at the first byte.
        std::int64_t leastBytes, mostBytes; // where in the entry it may be
    } cases[] = {
        {std::chrono::microseconds(0), 2 * BufferSize, 3 * BufferSize},
        {std::chrono::hours(1), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay.count());
        sink.SetHeardDelay(c.delay);
        transport.PlayOrStop();
        EXPECT_EQ(device.HeardDelay(), c.delay);
        FinishBlocks(2);
        const HeardPoint heard = transport.Heard();
        EXPECT_EQ(heard.index, 0);
        EXPECT_GE(heard.positionBytes, c.leastBytes);
        EXPECT_LE(heard.positionBytes, c.mostBytes);
        transport.PlayOrStop();
    }
}

// The source is opened straight through the state, so there is a file and a position but no
// playback. The jumps must ask whether playback runs, not whether a file is open.
TEST_F(TransportTest, SeeksWhileIdleDoNothing) {
    const std::string data = Samples(3000000, 12);
    const std::string wave = dir.Write("long.wav", CanonicalWav(data));
    state->OpenWaveSource(wave);
    state->SeekSource(1000000);
    transport.SeekBack();
    transport.SeekForward();
    EXPECT_EQ(state->SourcePosition(), 1000000);
    EXPECT_EQ(NextBytesRead(8), Slice(data, 1000000, 8));
}

// Unlike Stop, this leaves the display and the index alone: CurrentIndex stays 1, where Play's
// second fill left the reader.
TEST_F(TransportTest, WindowCloseWhilePlayingStopsTheDeviceAndTheFileOnly) {
    playlist.Append(dir.Write("a.wav", CanonicalWav(Samples(300000, 13))));
    playlist.Append(dir.Write("b.wav", CanonicalWav(Samples(100000, 14))));
    transport.PlayOrStop();
    const RecordingStatus shown = status;

    transport.WindowClose();
    EXPECT_FALSE(state->Playing());
    EXPECT_FALSE(device.Opened());
    EXPECT_FALSE(state->SourceFile().IsOpen());
    // The device is reset before it is closed.
    const std::vector<std::string> calls = sink.Calls();
    const auto flush = std::find(calls.begin(), calls.end(), "flush");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
    EXPECT_LT(flush, std::find(calls.begin(), calls.end(), "close"));
    EXPECT_EQ(status.changes, shown.changes);
    EXPECT_EQ(status.caption, "Stop");
    EXPECT_EQ(state->CurrentIndex(), 1);
}

// Device and file are opened past the transport, so a close that did not ask for playback first
// would show as a flush, a close or a closed file.
TEST_F(TransportTest, WindowCloseWhileIdleTouchesNeitherDeviceNorFile) {
    const std::string wave = dir.Write("a.wav", CanonicalWav(Samples(1000, 15)));
    device.Open();
    state->OpenWaveSource(wave);
    transport.WindowClose();
    EXPECT_TRUE(device.Opened());
    EXPECT_TRUE(state->SourceFile().IsOpen());
    EXPECT_EQ(sink.CallCount("flush"), 0u);
    EXPECT_EQ(sink.CallCount("close"), 0u);
}

// The divisor is the whole hundredth of the length, so 150 of 199 is 150 div 1, capped to 100,
// though its true share is 75. A length under 100 has no whole hundredth, and the rows expect the
// true share there: 1 of 3 is 33. Zero and negative lengths give 0 and must not reach the
// division.
TEST(ProgressPercent, ShowsHundredthsReadCappedAtAFullBar) {
    struct Case {
        std::int32_t position, length;
        int percent;
    };
    const Case cases[] = {
        {2500000, 10000000, 25},
        {0, 10000000, 0},
        {10000000, 10000000, 100},
        {150, 199, 100},
        {199, 199, 100},
        {150, 200, 75},
        {49, 99, 49},
        {99, 99, 100},
        {1, 3, 33},
        {0, 0, 0},
        {50, 0, 0},
        {10, -5, 0},
        {10, -500, 0},
        {SeekStep, SeekStep, 100},
    };
    for (const Case& row : cases)
        EXPECT_EQ(ProgressPercent(row.position, row.length), row.percent)
            << row.position << " of " << row.length;
}

} // namespace
} // namespace sonrel::test
