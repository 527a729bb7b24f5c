// The source reader: blocks assembled from WAV and region entries, round and round the playlist.

#include "player/PlaybackState.h"

#include "tests/player/ReaderFixtures.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace sonrel::test {
namespace {

// Each test's state lives on the heap: it holds a whole one-second block.
std::unique_ptr<PlaybackState> Started(const Playlist& playlist) {
    // The reader is built without an error stream, so tests that check messages build their own.
    // Entry 0 is opened before returning, which lets a test check SourceLength, SourceStart or
    // SourceDataOffset before the first FillBuffer.
    auto state = std::make_unique<PlaybackState>(playlist);
    state->OpenEntry(0, EntryRule::Play); // as playback starts
    return state;
}

// A count that runs past the end is cut to what is there, and npos takes the rest. A start beyond
// the end throws std::out_of_range, so callers must keep it within the string.
std::string Slice(const std::string& bytes, std::size_t from, std::size_t count) {
    return bytes.substr(from, count);
}

TEST(UpperStr, UpperCasesOnlyAsciiLetters) {
    // The characters @, [, ` and { sit directly outside the ranges A to Z and a to z, so a bound
    // that is off by one shows. The bytes above 127 must come back unchanged, since a case change
    // that follows the locale could alter them.
    const std::pair<std::string, std::string> cases[] = {
        {".wAv", ".WAV"},
        {"cut.reg", "CUT.REG"},
        {"az@[`{", "AZ@[`{"},
        {"\xe4\xf6\xfc-\xc4", "\xe4\xf6\xfc-\xc4"},
        {"", ""},
    };
    for (const auto& [text, upper] : cases)
        EXPECT_EQ(UpperStr(text), upper) << text;
}

TEST(FillBuffer, LongEntryCarriesAcrossFillsAndWraps) {
    TempFolder dir;
    // The first fill takes 176,400 of the 300,000 bytes. The second takes the 123,600 left and
    // then 52,800 from the start again, which together make one block and leave the position at
    // 52,800.
    const std::string data = Samples(300000, 1);
    VectorPlaylist list({dir.Write("long.wav", CanonicalWav(data))});
    auto state = Started(list);

    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Slice(data, 0, 176400)));
    EXPECT_EQ(state->SourcePosition(), 176400);

    state->FillBuffer(0);
    EXPECT_TRUE(
        SameBytes(BufferBytes(*state), Slice(data, 176400, 123600) + Slice(data, 0, 52800)));
    EXPECT_EQ(state->SourcePosition(), 52800);
    EXPECT_EQ(state->CurrentIndex(), 0);
}

TEST(FillBuffer, BlockSizedEntryIsWholeInEveryFill) {
    TempFolder dir;
    // The entry ends exactly where the block ends. The reader must already have gone round to the
    // start when FillBuffer returns: position 0 with an open file, not position 176,400 with the
    // move left to the next fill.
    const std::string data = Samples(BufferSize, 2);
    VectorPlaylist list({dir.Write("second.wav", CanonicalWav(data))});
    auto state = Started(list);
    for (int fill = 0; fill < 3; ++fill) {
        state->FillBuffer(0);
        EXPECT_TRUE(SameBytes(BufferBytes(*state), data)) << "fill " << fill;
        EXPECT_EQ(state->SourcePosition(), 0) << "fill " << fill;
        EXPECT_TRUE(state->SourceFile().IsOpen()) << "reopened within the fill";
    }
}

TEST(FillBuffer, EmptyEntryIsPassedOverWithinTheBlock) {
    TempFolder dir;
    // The block takes all 100,000 bytes of a, nothing from b and 76,400 bytes of c. The index
    // therefore goes from 0 to 2 within one fill, and no silence marks the empty entry.
    const std::string a = Samples(100000, 3);
    const std::string c = Samples(200000, 4);
    VectorPlaylist list({dir.Write("a.wav", CanonicalWav(a)), dir.Write("b.wav", CanonicalWav("")),
                         dir.Write("c.wav", CanonicalWav(c))});
    auto state = Started(list);
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), a + Slice(c, 0, BufferSize - 100000)));
    EXPECT_EQ(state->CurrentIndex(), 2);
    EXPECT_EQ(state->SourcePosition(), BufferSize - 100000);
}

TEST(FillBuffer, EntryAppendedBeforeTheLastOneEndsIsReadNext) {
    TempFolder dir;
    const std::string a = Samples(300000, 5);
    const std::string b = Samples(100000, 6);
    VectorPlaylist list({dir.Write("a.wav", CanonicalWav(a))});
    auto state = Started(list);
    state->FillBuffer(0);
    // The append comes when 123,600 bytes of a are still unread. What follows a has to be decided
    // when a ends, in the second fill; a choice made when a was opened would wrap to a itself, as
    // it was then the only entry.
    list.Append(dir.Write("b.wav", CanonicalWav(b)));
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Slice(a, 176400, 123600) + Slice(b, 0, 52800)));
    EXPECT_EQ(state->CurrentIndex(), 1);
}

// Entry files named by each row; the first entry is a plain WAV so the row's entry is reached by
// the reader's own move to the next entry.
struct EntryTypeCase {
    const char* name;
    // Path below the test's folder; it may hold a folder part, as in "v1.2/song".
    std::string entry;
    // True when the file holds the text of a region over song.wav, false when it holds a whole WAV
    // file, whatever its extension says.
    bool regionText;
    // False when the entry must yield nothing, so that only first.wav is heard.
    bool plays;

    friend void PrintTo(const EntryTypeCase& row, std::ostream* out) { *out << row.name; }
};

class EntryType : public ::testing::TestWithParam<EntryTypeCase> {};

TEST_P(EntryType, ExtensionDecidesHowTheEntryIsRead) {
    const EntryTypeCase& row = GetParam();
    TempFolder dir;
    const std::string first = Samples(1000, 7);
    const std::string song = Samples(2000, 8);
    dir.Write("song.wav", CanonicalWav(song));
    // Needed for the row whose entry lies in a subfolder. For a plain name the parent is the
    // test's folder, which exists already, and the call changes nothing.
    std::filesystem::create_directories(std::filesystem::path(dir / row.entry).parent_path());
    dir.Write(row.entry,
              row.regionText ? std::string("song.wav\r\n400\r\n800\r\n") : CanonicalWav(song));
    VectorPlaylist list({dir.Write("first.wav", CanonicalWav(first)), dir / row.entry});
    auto state = Started(list);

    state->FillBuffer(0);
    // The region text names 800 bytes from byte 400 on. With an empty yield the expected block is
    // first.wav repeated, so a row that must not play also proves that the entry adds no gap.
    const std::string yield = !row.plays ? "" : row.regionText ? Slice(song, 400, 800) : song;
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Cycle({first, yield}, BufferSize)));
}

// The rows that must not play by their extension hold a complete WAV file, so only the name can
// rule them out: a dot in a folder name is no extension, and of "song.wav.bak" the last part
// counts. RegionTextAsWav is the reverse: its name is right, but its 20 bytes of text are shorter
// than a 44-byte header.
INSTANTIATE_TEST_SUITE_P(
    FillBuffer, EntryType,
    ::testing::Values(EntryTypeCase{"LowerCaseWav", "song2.wav", false, true},
                      EntryTypeCase{"MixedCaseWav", "SONG.Wav", false, true},
                      EntryTypeCase{"LowerCaseReg", "cut.reg", true, true},
                      EntryTypeCase{"MixedCaseReg", "CUT.Reg", true, true},
                      EntryTypeCase{"DotOnlyInFolder", "v1.2/song", false, false},
                      EntryTypeCase{"OtherExtension", "song.mp3", false, false},
                      EntryTypeCase{"WavNotLast", "song.wav.bak", false, false},
                      EntryTypeCase{"RegionTextAsWav", "cut.wav", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row writes a WAV file and says what its source yields.
struct WaveCase {
    const char* name;
    // The whole file as written to disk, header included.
    std::string file;
    // The sample bytes the reader must give, cut to whole 4-byte frames.
    std::string yield;
    // The byte of the file at which the sample data starts.
    std::int32_t dataOffset;

    friend void PrintTo(const WaveCase& row, std::ostream* out) { *out << row.name; }
};

const std::string WaveData = Samples(3000, 9);

class WaveLayout : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveLayout, SourceIsTheSampleDataTheFileHolds) {
    const WaveCase& row = GetParam();
    TempFolder dir;
    const std::string next = Samples(5000, 10);
    VectorPlaylist list(
        {dir.Write("row.wav", row.file), dir.Write("next.wav", CanonicalWav(next))});
    auto state = Started(list);
    // Offset and length are checked before any fill, so a header read wrongly is told apart from
    // data copied wrongly.
    EXPECT_EQ(state->SourceDataOffset(), row.dataOffset);
    EXPECT_EQ(state->SourceLength(), static_cast<std::int32_t>(row.yield.size()));

    // Both fills are cut from one expected stream, so the second has to go on where the first
    // stopped. With 3,000 bytes from the row and 5,000 from next.wav a round is 8,000 bytes; the
    // first block holds 22 rounds and 400 bytes, and the second starts at byte 400 of the row's
    // data.
    const std::string expected = Cycle({row.yield, next}, 2 * BufferSize);
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Slice(expected, 0, BufferSize)));
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Slice(expected, BufferSize, BufferSize)));
}

// Offsets add up from the chunks: in ListChunkBeforeData they are 12 for the RIFF header, 24 for
// the format chunk, 14 for LIST (8 + 5 + 1 pad byte) and 8 for the data header. A size larger than
// the file is cut to the file, and 3,001 bytes give 3,000. The size 0xFFFFFFFC would be -4 if read
// as signed. ManyChunksBeforeData has 1,024 chunks ahead of the data, the format chunk included;
// one more is refused, as the test of unreadable files shows.
INSTANTIATE_TEST_SUITE_P(
    OpenWaveSource, WaveLayout,
    ::testing::Values(
        WaveCase{"Canonical", CanonicalWav(WaveData), WaveData, 44},
        WaveCase{"ListChunkBeforeData",
                 Riff(FormatChunk() + Chunk("LIST", "INFOx") + Chunk("data", WaveData) +
                      Chunk("id3 ", "tag")),
                 WaveData, 12 + 24 + 14 + 8},
        WaveCase{"HeaderClaimsMoreThanTheFileHolds", CanonicalWav(WaveData, 100000), WaveData, 44},
        WaveCase{"OddDataSize", CanonicalWav(WaveData + "x"), WaveData, 44},
        WaveCase{"OneByte", CanonicalWav("x"), "", 44},
        WaveCase{"EmptyData", CanonicalWav(""), "", 44},
        WaveCase{"StreamingSizeCutToTheFile", CanonicalWav(WaveData + "xy", 0xFFFFFFFFu), WaveData,
                 44},
        WaveCase{"NoRiffHeaderSizeAtByte40", std::string(40, 'h') + Le32(2000) + WaveData,
                 Slice(WaveData, 0, 2000), 44},
        WaveCase{"NoRiffHeaderSizeIsUnsigned", std::string(40, 'h') + Le32(0xFFFFFFFCu) + WaveData,
                 WaveData, 44},
        WaveCase{"UnfinishedDataSizeRunsToTheEnd", UnfinishedWav(WaveData + "xy"), WaveData, 44},
        WaveCase{"UnfinishedDataSizeTakesTheChunksAfterIt",
                 UnfinishedWav(Slice(WaveData, 0, 1000) + Chunk("LIST", Slice(WaveData, 1000, 8))),
                 Slice(WaveData, 0, 1000) + Chunk("LIST", Slice(WaveData, 1000, 8)), 44},
        // What an editor writes for an empty selection: a finished file of no samples.
        WaveCase{
            "EmptyDataBeforeAChunk",
            Riff(FormatChunk() + Chunk("data", "") + Chunk("LIST", "INFOISFT" + Le32(3) + "abc"),
                 36),
            "", 44},
        WaveCase{"EmptyDataRiffSizeSaysTheFileIsComplete", CanonicalWav(WaveData, 0), "", 44},
        WaveCase{"ManyChunksBeforeData",
                 Riff(FormatChunk() + EmptyChunks(1023) + Chunk("data", WaveData)), WaveData,
                 12 + 24 + 1023 * 8 + 8},
        WaveCase{"RealDataSizeLeavesTheChunksAfterIt",
                 Riff(FormatChunk() + Chunk("data", WaveData) + Chunk("LIST", "INFOx")), WaveData,
                 44},
        WaveCase{"RiffWithoutDataChunk",
                 Riff(FormatChunk() + Chunk("junk", Slice(WaveData, 0, 800))),
                 Slice(WaveData, 0, 800), 44},
        WaveCase{"ShorterThanAHeader", std::string(30, 'h'), "", 44}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row is a region file's text over song.wav, whose sample data is RegionData.
struct RegionCase {
    const char* name;
    std::string text; // "{dir}" stands for the test's folder
    // The path as RegionWaveName must report it: as written in the region file, trailing blanks
    // kept and not joined to a folder.
    std::string waveName;
    // The start expected from the reader, after cutting to whole frames: a written 1001 gives
    // 1000. It stays at 8000 when it lies past the end, but a negative start or length makes it 0.
    std::int32_t start;
    // The length expected after cutting to the sample data and to whole frames; 0 means that the
    // entry plays nothing.
    std::int32_t length;
    std::string waveFile; // whose bytes from 44 + start the source yields

    friend void PrintTo(const RegionCase& row, std::ostream* out) { *out << row.name; }
};

const std::string RegionData = Samples(4000, 11);
const std::string BlankNamedData = Samples(4000, 12);

class RegionFile : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionFile, NamesARangeOfTheSampleData) {
    const RegionCase& row = GetParam();
    TempFolder dir;
    dir.Write("song.wav", CanonicalWav(RegionData));
    // The same name with two blanks at its end holds different samples, so a reader that trimmed
    // the path would play the wrong file and fail the comparison.
    dir.Write("song.wav  ", CanonicalWav(BlankNamedData));
    // Sample data from byte 44 in each, as in song.wav; only the bound that the header sets
    // differs.
    dir.Write("unfinished.wav", UnfinishedWav(RegionData));
    // The two extra bytes are half a frame. A region from 3,000 on finds 1,002 bytes to the end of
    // the file and must give 1,000.
    dir.Write("crashed.wav", CanonicalWav(RegionData + "xy", 0xFFFFFFFFu));
    dir.Write("liar.wav", CanonicalWav(RegionData, 100000));
    // Here the data size is true and 2,008 bytes of another chunk follow. A range of 5,000 bytes
    // from 3,000 must stop after 1,000, at the end of the data; bounded by the file alone it would
    // run on into the junk chunk.
    dir.Write("tail.wav",
              Riff(FormatChunk() + Chunk("data", RegionData) + Chunk("junk", Samples(2000, 19))));
    // Bytes 40 to 43 say 8, yet a region over this file reaches all 4,000 bytes. This differs from
    // the same kind of file played whole, where WaveLayout expects that number to set the length.
    dir.Write("raw.wav", std::string(40, 'h') + Le32(8) + RegionData);
    const std::string next = Samples(5000, 13);
    std::string text = row.text;
    // The rows are made before the test's folder exists, so an absolute path can only be put in
    // here. One occurrence is replaced, 5 being the length of "{dir}".
    if (const auto at = text.find("{dir}"); at != std::string::npos)
        text.replace(at, 5, dir.Path());
    std::string waveName = row.waveName;
    if (const auto at = waveName.find("{dir}"); at != std::string::npos)
        waveName.replace(at, 5, dir.Path());
    VectorPlaylist list({dir.Write("cut.reg", text), dir.Write("next.wav", CanonicalWav(next))});
    auto state = Started(list);

    EXPECT_EQ(state->RegionWaveName(), waveName);
    EXPECT_EQ(state->SourceStart(), row.start);
    EXPECT_EQ(state->SourceLength(), row.length);
    // The expected bytes are taken straight from the file, where each wave used here has its
    // samples from byte 44 on. A length of 0 is handled first because the start may then lie past
    // the end of the file, as with 8000 over 4,000 bytes, and Slice would throw.
    const std::string yield =
        row.length == 0 ? "" : Slice(ReadBytes(dir / row.waveFile), 44 + row.start, row.length);
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Cycle({yield, next}, BufferSize)));
}

// The numbers follow the text rules these rows fix: $3E8 is hexadecimal for 1000, words after a
// number are ignored, a blank line before the next number is skipped, and a sign before the dollar
// makes the number 0. The byte 0x1A ends the text, so the length after it is never seen and counts
// as 0. Lines may end in CR, LF or both.
INSTANTIATE_TEST_SUITE_P(
    OpenRegionSource, RegionFile,
    ::testing::Values(
        // Plays bytes 1,044 to 1,543 of the file.
        RegionCase{"StartAndLength", "song.wav\r\n1000\r\n500\r\n", "song.wav", 1000, 500,
                   "song.wav"},
        RegionCase{"WordsAfterANumberAndABlankLine", "song.wav\r\n1000 bytes in\r\n\r\n500\r\n",
                   "song.wav", 1000, 500, "song.wav"},
        RegionCase{"CarriageReturnsAlone", "song.wav\r1000\r500", "song.wav", 1000, 500,
                   "song.wav"},
        RegionCase{"TrailingBlanksBelongToThePath", "song.wav  \r\n8\r\n16\r\n", "song.wav  ", 8,
                   16, "song.wav  "},
        RegionCase{"AbsolutePath", "{dir}/song.wav\r\n8\r\n16\r\n", "{dir}/song.wav", 8, 16,
                   "song.wav"},
        RegionCase{"HexStart", "song.wav\r\n$3E8\r\n500\r\n", "song.wav", 1000, 500, "song.wav"},
        RegionCase{"MinusZeroStart", "song.wav\r\n-0\r\n12\r\n", "song.wav", 0, 12, "song.wav"},
        RegionCase{"SignThenDollarReadsZero", "song.wav\r\n-$3E8\r\n12\r\n", "song.wav", 0, 12,
                   "song.wav"},
        RegionCase{"TextEndsBeforeTheLength", "song.wav\r\n8\x1a\r\n100\r\n", "song.wav", 8, 0,
                   "song.wav"},
        RegionCase{"OddStartAndLengthKeepFrames", "song.wav\r\n1001\r\n503\r\n", "song.wav", 1000,
                   500, "song.wav"},
        RegionCase{"RangePastTheEndIsCut", "song.wav\r\n3000\r\n5000\r\n", "song.wav", 3000, 1000,
                   "song.wav"},
        RegionCase{"StartPastTheEnd", "song.wav\r\n8000\r\n100\r\n", "song.wav", 8000, 0,
                   "song.wav"},
        RegionCase{"UnfinishedDataSize", "unfinished.wav\r\n3000\r\n5000\r\n", "unfinished.wav",
                   3000, 1000, "unfinished.wav"},
        RegionCase{"CrashedRecordingDataSize", "crashed.wav\r\n3000\r\n5000\r\n", "crashed.wav",
                   3000, 1000, "crashed.wav"},
        RegionCase{"DataSizeLargerThanTheFile", "liar.wav\r\n3000\r\n5000\r\n", "liar.wav", 3000,
                   1000, "liar.wav"},
        RegionCase{"RealDataSizeBoundsTheRange", "tail.wav\r\n3000\r\n5000\r\n", "tail.wav", 3000,
                   1000, "tail.wav"},
        RegionCase{"NoRiffHeaderIgnoresBytes40To43", "raw.wav\r\n1000\r\n500\r\n", "raw.wav", 1000,
                   500, "raw.wav"},
        RegionCase{"NoRiffHeaderRangeCutToTheFile", "raw.wav\r\n3000\r\n5000\r\n", "raw.wav", 3000,
                   1000, "raw.wav"},
        RegionCase{"NoRiffHeaderStartPastTheFile", "raw.wav\r\n4000\r\n100\r\n", "raw.wav", 4000, 0,
                   "raw.wav"},
        RegionCase{"LineFeedsAlone", "song.wav\n1000\n500\n", "song.wav", 1000, 500, "song.wav"},
        RegionCase{"NegativeStart", "song.wav\r\n-4\r\n100\r\n", "song.wav", 0, 0, "song.wav"},
        RegionCase{"NegativeLength", "song.wav\r\n4\r\n-100\r\n", "song.wav", 0, 0, "song.wav"},
        RegionCase{"MissingWave", "absent.wav\r\n0\r\n100\r\n", "absent.wav", 0, 0, "song.wav"},
        RegionCase{"EmptyPath", "\r\n0\r\n100\r\n", "", 0, 0, "song.wav"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FillBuffer, MissingRegionFileGivesNothing) {
    TempFolder dir;
    const std::string next = Samples(5000, 14);
    VectorPlaylist list({dir / "absent.reg", dir.Write("next.wav", CanonicalWav(next))});
    auto state = Started(list);
    // A region file that is not there still counts as an opened entry, only one of length 0, so
    // the fill passes over it like an empty one.
    EXPECT_EQ(state->SourceLength(), 0);
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Cycle({next}, BufferSize)));
}

// A file that shrinks while it is read ends its source at the bytes it still holds; the block
// goes on with the next entry on whole frames instead of repeating what it held before.
TEST(FillBuffer, ShortReadEndsTheSource) {
    struct Case {
        const char* name;
        // Blocks read before the file shrinks; 0 leaves the entry opened at its full length with
        // none of it read.
        std::size_t fillsBefore;
        std::size_t bytesLeft; // sample bytes left in the file when it shrinks
    };
    const Case cases[] = {{"BeforeTheFirstFill", 0, 1001}, {"InsideALongSource", 1, 200002}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const std::string a = Samples(1000000, 15);
        const std::string b = Samples(30000, 16);
        const std::string aPath = dir.Write("a.wav", CanonicalWav(a));
        VectorPlaylist list({aPath, dir.Write("b.wav", CanonicalWav(b))});
        auto state = Started(list);
        for (std::size_t i = 0; i < row.fillsBefore; ++i)
            state->FillBuffer(0);
        // The reader took the length of a.wav when it opened it, so it now expects more bytes than
        // the file has. In the second case 200,002 are left and 176,400 are already played, so
        // 23,600 more can come before the source ends.
        std::filesystem::resize_file(aPath, 44 + row.bytesLeft);
        // A marker in place of the old contents: a part of the block that the short read leaves
        // unwritten shows up as 0xAA in the comparison.
        std::fill(state->Buffer().begin(), state->Buffer().end(), std::uint8_t{0xAA});

        state->FillBuffer(0);
        const std::size_t readBefore = row.fillsBefore * BufferSize;
        // The half frame at the new end is dropped: 1,001 bytes give 1,000 and 200,002 give
        // 200,000. If it were kept, the two channels of what follows would be out of step.
        const std::string aNow = Slice(a, 0, row.bytesLeft - row.bytesLeft % 4);
        const std::string rest = Slice(aNow, readBefore, std::string::npos);
        // When the list comes round, a.wav is opened anew and gives only what it holds now, even
        // though its header still claims 1,000,000 bytes. In the second case the block is 23,600
        // bytes of a, 30,000 of b and 122,800 of a from its start.
        EXPECT_TRUE(
            SameBytes(BufferBytes(*state), rest + Cycle({b, aNow}, BufferSize - rest.size())));
    }
}

// Files named as WAV files that are none, or whose chunks could not be read in bounded time, are
// named once each, however often the reader comes round to them, and passed over; a headerless
// file of a header's size or more is still read from byte 44.
TEST(FillBuffer, FilesThatCannotBeReadAsWaveAreNamedOnceAndPassedOver) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The cut-short file has 43 bytes, one fewer than a full header. The last row has 1,025 chunks
    // before its data, counting the format chunk, one more than the reader accepts.
    const Case cases[] = {
        {"empty.wav", "", "not a WAV file"},
        {"note.wav", "a note, not a sound\n", "not a WAV file"},
        {"cut-short.wav", Slice(CanonicalWav(Samples(100, 23)), 0, 43), "not a WAV file"},
        {"chunks.wav", Riff(FormatChunk() + EmptyChunks(1024) + Chunk("data", Samples(4000, 24))),
         "too many chunks before the sample data"},
    };
    TempFolder dir;
    VectorPlaylist list;
    for (const Case& row : cases)
        list.Append(dir.Write(row.name, row.bytes));
    const std::string raw = Samples(2000, 25);
    // The one entry that plays. Its 40 bytes of filler are no RIFF header, but with 44 bytes or
    // more the file counts as headerless samples, not as an unreadable file.
    list.Append(dir.Write("raw.wav", std::string(40, 'h') + Le32(2000) + raw));
    std::ostringstream errors;
    auto state = std::make_unique<PlaybackState>(list, errors);
    state->OpenEntry(0, EntryRule::Play);
    std::string played;
    for (int fill = 0; fill < 3; ++fill) {
        state->FillBuffer(0);
        played += BufferBytes(*state);
    }
    // The three blocks hold 264 whole rounds of the 2,000 bytes, so the bad files come up again
    // and again. The messages checked below must still be one per file, in playlist order.
    EXPECT_TRUE(SameBytes(played, Cycle({raw}, played.size())));
    std::string expected;
    for (const Case& row : cases)
        expected += "sonrel: cannot play " + (dir / row.name) + ": " + row.reason + "\n";
    EXPECT_EQ(errors.str(), expected);
}

TEST(FillBuffer, UnreadablePlaylistFillsSilenceAndTriesAgainNextFill) {
    TempFolder dir;
    const std::string later = Samples(8000, 17);
    // Four ways to yield nothing: a file not written yet, a WAV file without samples, good samples
    // under an extension that is not played, and a region over an absent file. The fill has to
    // stop after finding nothing in the whole list instead of going round forever.
    VectorPlaylist list({dir / "later.wav", dir.Write("empty.wav", CanonicalWav("")),
                         dir.Write("notes.txt", CanonicalWav(later)),
                         dir.Write("bad.reg", "absent.wav\r\n0\r\n100\r\n")});
    auto state = Started(list);
    // Without this the block might hold zeros already, and the test could not tell silence that
    // was written from a block left alone.
    std::fill(state->Buffer().begin(), state->Buffer().end(), std::uint8_t{0xAA});

    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), std::string(BufferSize, '\0')));

    // The missing file appears between two fills. Nothing is reopened by the test, so the next
    // FillBuffer has to try the entries again by itself.
    dir.Write("later.wav", CanonicalWav(later));
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Cycle({later}, BufferSize)));
    EXPECT_EQ(state->CurrentIndex(), 0);
}

TEST(FillBuffer, PartFilledBlockKeepsItsHead) {
    TempFolder dir;
    const std::string data = Samples(BufferSize, 18);
    VectorPlaylist list({dir.Write("a.wav", CanonicalWav(data))});
    auto state = Started(list);
    std::fill(state->Buffer().begin(), state->Buffer().end(), std::uint8_t{0xAA});
    // The argument is the number of bytes at the start of the block that are already filled. Only
    // the last 1,000 bytes may be written, and the position moves by 1,000, not by a whole block.
    state->FillBuffer(BufferSize - 1000);
    const std::string bytes = BufferBytes(*state);
    EXPECT_TRUE(
        SameBytes(Slice(bytes, 0, BufferSize - 1000), std::string(BufferSize - 1000, '\xAA')));
    EXPECT_TRUE(SameBytes(Slice(bytes, BufferSize - 1000, 1000), Slice(data, 0, 1000)));
    EXPECT_EQ(state->SourcePosition(), 1000);
}

// Where the plain reading order stands after `consumed` bytes from Play: the entry being read and
// the bytes of it already read. A source that ends on the point is left for the next one that
// yields anything.
std::pair<int, std::size_t> ReadPoint(const std::vector<std::string>& yields,
                                      std::size_t consumed) {
    // Whole entries are taken off until the rest lies inside one. With yields of 8 and 36 bytes, a
    // block of 176,400 is 4,009 rounds of 44 and 4 bytes more, so the result is entry 0 at byte 4.
    // At 0 bytes left, empty entries are still stepped over. At least one yield must hold bytes,
    // or the loop would not end.
    std::size_t index = 0;
    while (consumed >= yields[index].size() && (consumed > 0 || yields[index].empty())) {
        consumed -= yields[index].size();
        index = (index + 1) % yields.size();
    }
    return {static_cast<int>(index), consumed};
}

struct TinyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes; "" names no file
    // One string for each file, in the same order, since an index into this list is compared with
    // CurrentIndex.
    std::vector<std::string> yields;                        // what each entry gives
};

const std::string Crumb = Samples(36, 20);
const std::string SongData = Samples(4000, 21);

class TinyPass : public ::testing::TestWithParam<TinyCase> {};

// A pass over the playlist shorter than a block repeats within each fill; the bytes, and the
// entry, position and file that the fill leaves, are the plain reading order's.
TEST_P(TinyPass, FillsRepeatThePassAndLeaveTheReaderWhereReadingLeftIt) {
    const TinyCase& row = GetParam();
    TempFolder dir;
    // This file is on disk for the region row but is not in the playlist, so it adds nothing to
    // the expected order.
    dir.Write("song.wav", CanonicalWav(SongData));
    VectorPlaylist list;
    for (const auto& [name, bytes] : row.files)
        list.Append(bytes.empty() ? dir / name : dir.Write(name, bytes));
    auto state = Started(list);

    constexpr std::size_t Fills = 3;
    const std::string expected = Cycle(row.yields, Fills * BufferSize);
    for (std::size_t fill = 1; fill <= Fills; ++fill) {
        state->FillBuffer(0);
        ASSERT_TRUE(
            SameBytes(BufferBytes(*state), Slice(expected, (fill - 1) * BufferSize, BufferSize)))
            << "fill " << fill;
        // The bytes alone could be right while the reader is left at the wrong entry, and the
        // error would show only in a later fill. So the state is compared after each fill with the
        // point worked out from the total number of bytes played.
        const auto [index, position] = ReadPoint(row.yields, fill * BufferSize);
        const std::string& source = row.yields[static_cast<std::size_t>(index)];
        EXPECT_EQ(state->CurrentIndex(), index) << "fill " << fill;
        EXPECT_EQ(state->SourceLength(), static_cast<std::int32_t>(source.size()));
        EXPECT_EQ(state->SourcePosition(), static_cast<std::int32_t>(position));
    }
}

// The sizes place the end of the block differently. Entries of 8, 16 and 12 bytes divide 176,400
// exactly, so the fill ends on an entry's edge, in two rows with empty entries to step over. A
// round of 44 bytes ends 4 bytes into an entry. After the 100,000-byte entry and the crumb, the
// block ends 76,392 bytes into the long one again. The three bytes "odd" are less than a frame and
// are never heard.
INSTANTIATE_TEST_SUITE_P(
    FillBuffer, TinyPass,
    ::testing::Values(TinyCase{"OneEightByteEntry",
                               {{"crumb.wav", CanonicalWav(Slice(Crumb, 0, 8))}},
                               {Slice(Crumb, 0, 8)}},
                      TinyCase{"PassEndsWithinTheBlock",
                               {{"a.wav", CanonicalWav(Slice(Crumb, 0, 8))},
                                {"b.wav", CanonicalWav(Crumb + "odd")}},
                               {Slice(Crumb, 0, 8), Crumb}},
                      TinyCase{"PassEndsOnTheBlockEndBeforeAnEmptyEntry",
                               {{"a.wav", CanonicalWav(Slice(Crumb, 0, 16))},
                                {"b.wav", CanonicalWav("")}},
                               {Slice(Crumb, 0, 16), ""}},
                      TinyCase{"TinyRegionAmongUnplayableEntries",
                               {{"missing.wav", ""},
                                {"cut.reg", "song.wav\r\n400\r\n12\r\n"},
                                {"empty.wav", CanonicalWav("")},
                                {"notes.txt", CanonicalWav(Crumb)}},
                               {"", Slice(SongData, 400, 12), "", ""}},
                      TinyCase{"TinyEntryAfterALongOne",
                               {{"long.wav", CanonicalWav(Samples(100000, 22))},
                                {"crumb.wav", CanonicalWav(Slice(Crumb, 0, 8))}},
                               {Samples(100000, 22), Slice(Crumb, 0, 8)}}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Counts the times a file is opened (or read: IN_ACCESS), as the kernel reports them.
class OpenCounter {
public:
    // The descriptor does not block, so Take can read until the queue is empty and then return
    // instead of waiting for another event. Closes are watched too but not counted.
    explicit OpenCounter(const std::string& path, std::uint32_t counted = IN_OPEN)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), counted_(counted) {
        // Each open is followed by its close, so the kernel merges no two events.
        ::inotify_add_watch(fd_, path.c_str(), counted | IN_CLOSE_NOWRITE);
    }
    ~OpenCounter() { ::close(fd_); }
    // The object owns its descriptor; a copy would close the same one a second time.
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The events since the last call; -1 when there were more than the kernel could queue.
    int Take() {
        int opens = 0;
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas(inotify_event) char events[16384];
        for (ssize_t got; (got = ::read(fd_, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // After an overflow events have been lost and a count would be too low. The
                // negative result fails the checks for at least one and for exactly zero, so a
                // lost event cannot pass as a good count.
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    return -1;
                opens += (event->mask & counted_) != 0 ? 1 : 0;
                // Records vary in size: each is followed by len bytes of name, and the next one
                // starts after them.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
    // The event bits that Take counts; other events it receives, such as closes, are read and
    // dropped.
    std::uint32_t counted_;
};
#endif

TEST(FillBuffer, TinyEntryOpensItsFileAFewTimesPerFill) {
#ifdef _WIN32
    GTEST_SKIP() << "counts the opens through inotify, which Windows has no match for";
#else
    TempFolder dir;
    const std::string path = dir.Write("crumb.wav", CanonicalWav(Slice(Crumb, 0, 8)));
    VectorPlaylist list({path});
    auto state = Started(list);
    // Made after Started, so the opening by OpenEntry is not in the first count. The 8-byte entry
    // comes round 22,050 times in a block; opening it each time would go far beyond the limit of
    // four, while the lower limit of one shows that the watch works.
    OpenCounter opens(path);
    for (int fill = 1; fill <= 3; ++fill) {
        state->FillBuffer(0);
        const int count = opens.Take();
        EXPECT_GE(count, 1) << "fill " << fill;
        EXPECT_LE(count, 4) << "fill " << fill;
    }
#endif
}

// A file found unplayable costs no read again, however often the reader comes round to it, until
// it changes: then it is read afresh and plays.
TEST(FillBuffer, UnplayableFileIsNotReadAgainUntilItChanges) {
#ifdef _WIN32
    GTEST_SKIP() << "counts the reads through inotify, which Windows has no match for";
#else
    TempFolder dir;
    const std::string bad = dir.Write(
        "bad.wav", Riff(FormatChunk() + EmptyChunks(2000) + Chunk("data", Samples(400, 26))));
    // The playable crumb comes first, so OpenEntry does not touch the bad file. Its first reading
    // falls in the first fill, after the counter was set up.
    VectorPlaylist list({dir.Write("crumb.wav", CanonicalWav(Slice(Crumb, 0, 8))), bad});
    std::ostringstream errors;
    auto state = std::make_unique<PlaybackState>(list, errors);
    state->OpenEntry(0, EntryRule::Play);
    OpenCounter reads(bad, IN_ACCESS);
    state->FillBuffer(0);
    EXPECT_GE(reads.Take(), 1);
    for (int fill = 2; fill <= 4; ++fill) {
        state->FillBuffer(0);
        EXPECT_EQ(reads.Take(), 0) << "fill " << fill;
    }

    const std::string fixed = Samples(400, 27);
    // Same path, new contents: the reader must notice the change by itself and drop what it
    // remembered about the file.
    dir.Write("bad.wav", CanonicalWav(fixed));
    state->FillBuffer(0);
    // Only the presence of the 400 bytes is checked, not their place in the block. The message
    // below must still stand there once, since the mended file gives no new one.
    EXPECT_NE(BufferBytes(*state).find(fixed), std::string::npos) << "the file mended plays";
    EXPECT_EQ(errors.str(),
              "sonrel: cannot play " + bad + ": too many chunks before the sample data\n");
#endif
}

// What one playlist entry yields, worked out apart from the reader: whole frames of the sample
// data, or of the part of it a region names.
struct ModelEntry {
    std::string name;
    // Sample bytes in the WAV file, for a region those of the file it refers to; the count need
    // not be whole frames.
    std::size_t dataBytes;
    bool region = false;
    std::int64_t regionStart = 0;
    std::int64_t regionLength = 0;
};

std::string ModelYield(const ModelEntry& entry, const std::string& data) {
    const auto frames = [](std::int64_t bytes) { return bytes - bytes % 4; };
    if (!entry.region)
        return Slice(data, 0,
                     static_cast<std::size_t>(frames(static_cast<std::int64_t>(data.size()))));
    // The start is cut to a frame first, then the length to what is left, then to whole frames.
    // For 199,001 and 5,000 over 200,000 bytes the start becomes 199,000 and the length 1,000. A
    // start past the end would leave a negative rest, which is raised to 0. A length of 3 becomes
    // 0 and gives the empty string.
    const std::int64_t start = frames(entry.regionStart);
    const std::int64_t available =
        std::max<std::int64_t>(static_cast<std::int64_t>(data.size()) - start, 0);
    const std::int64_t length = frames(std::min(entry.regionLength, available));
    return length == 0
               ? ""
               : Slice(data, static_cast<std::size_t>(start), static_cast<std::size_t>(length));
}

TEST(FillBuffer, ManyFillsPlayTheSourcesRoundAndRound) {
    // The entries yield 0, 70,000, 176,400, 100,000, 1,000, 0, 0, 1,004 and 12,344 bytes, 360,748
    // in a round. Twelve blocks are thus five rounds and most of a sixth, and the edges between
    // entries fall at different places in the blocks.
    const ModelEntry entries[] = {
        {"one-byte.wav", 1},
        {"odd.wav", 70001},
        {"block.wav", static_cast<std::size_t>(BufferSize)},
        {"odd-region.reg", 200000, true, 6, 100003},
        {"tail-region.reg", 200000, true, 199001, 5000},
        {"three.wav", 3},
        {"crumb-region.reg", 9000, true, 1001, 3},
        {"small.wav", 1004},
        {"whole-region.reg", 12345, true, 0, 12345},
    };
    TempFolder dir;
    VectorPlaylist list;
    std::vector<std::string> yields;
    std::uint32_t seed = 100;
    for (const ModelEntry& entry : entries) {
        // Each entry gets its own seed, so samples taken from the wrong entry do not match.
        const std::string data = Samples(entry.dataBytes, ++seed);
        if (entry.region) {
            // A region's samples go into a file of their own, such as "odd-region.reg.wav", which
            // the region text names without a folder and which is not itself a playlist entry.
            const std::string wave = entry.name + ".wav";
            dir.Write(wave, CanonicalWav(data));
            list.Append(dir.Write(entry.name, wave + "\r\n" + std::to_string(entry.regionStart) +
                                                  "\r\n" + std::to_string(entry.regionLength) +
                                                  "\r\n"));
        } else {
            list.Append(dir.Write(entry.name, CanonicalWav(data)));
        }
        yields.push_back(ModelYield(entry, data));
    }
    auto state = Started(list);

    constexpr std::size_t Fills = 12;
    const std::string expected = Cycle(yields, Fills * BufferSize);
    for (std::size_t fill = 0; fill < Fills; ++fill) {
        state->FillBuffer(0);
        ASSERT_TRUE(SameBytes(BufferBytes(*state), Slice(expected, fill * BufferSize, BufferSize)))
            << "fill " << fill;
    }
}

} // namespace
} // namespace sonrel::test
