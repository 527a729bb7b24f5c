// Files longer than 2 GiB, as long recordings are: lengths, positions and region numbers count in
// 64 bits, and a long entry plays to its real end and wraps there. The files are sparse: only
// their headers and the bytes a test listens to take room on the disk.

#include "player/PlaybackState.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace sonrel::test {
namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr std::size_t TailBytes = 4000;

std::string Le64(std::uint64_t value) {
    return Le32(static_cast<std::uint32_t>(value)) + Le32(static_cast<std::uint32_t>(value >> 32));
}

// Puts bytes at an offset of a file, leaving a hole before them where nothing was written.
void WriteAt(const std::string& path, std::int64_t offset, const std::string& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RiffHeader(std::uint32_t dataBytes) {
    return "RIFF" + Le32(0xFFFFFFFFu) + "WAVE" + FormatChunk() + "data" + Le32(dataBytes);
}

std::string Rf64Header(std::uint64_t dataBytes) {
    const std::string ds64 = Le64(dataBytes + 80) + Le64(dataBytes) + Le64(dataBytes / 4) + Le32(0);
    return "RF64" + Le32(0xFFFFFFFFu) + "WAVE" + Chunk("ds64", ds64) + FormatChunk() + "data" +
           Le32(0xFFFFFFFFu);
}

std::string Slice(const std::string& bytes, std::size_t from, std::size_t count) {
    return bytes.substr(from, count);
}

struct LongCase {
    const char* name;
    std::string header;
    std::int64_t fileDataBytes; // sample bytes the file holds after its header
    std::string region;         // "START\r\nLENGTH" of a region over the file, or none
    std::int64_t start;
    std::int64_t length;

    friend void PrintTo(const LongCase& row, std::ostream* out) { *out << row.name; }
};

class LongFile : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongFile, PlaysToItsRealEndAndWrapsThere) {
    const LongCase& row = GetParam();
    TempFolder dir;
    const std::string wave = dir.Write("long.wav", row.header);
    std::filesystem::resize_file(wave,
                                 row.header.size() + static_cast<std::size_t>(row.fileDataBytes));
    const std::int64_t first = static_cast<std::int64_t>(row.header.size()) + row.start;
    const std::string head = Samples(BufferSize, 1);
    const std::string tail = Samples(TailBytes, 2);
    WriteAt(wave, first, head);
    WriteAt(wave, first + row.length - static_cast<std::int64_t>(TailBytes), tail);
    VectorPlaylist list(
        {row.region.empty() ? wave : dir.Write("cut.reg", "long.wav\r\n" + row.region + "\r\n")});
    auto state = std::make_unique<PlaybackState>(list);
    state->OpenEntry(0, EntryRule::Play);
    EXPECT_EQ(state->SourceStart(), row.start);
    ASSERT_EQ(state->SourceLength(), row.length);

    // Near the end, as the seek buttons go there.
    state->SeekSource(row.length - static_cast<std::int64_t>(TailBytes));
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), tail + Slice(head, 0, BufferSize - TailBytes)));
    EXPECT_EQ(state->SourcePosition(), BufferSize - static_cast<std::int64_t>(TailBytes));
}

INSTANTIATE_TEST_SUITE_P(
    PlaybackState, LongFile,
    ::testing::Values(LongCase{"Riff3GiB", RiffHeader(3 * GiB), 3 * GiB, "", 0, 3 * GiB},
                      LongCase{"RiffDataSizeUpTo4GiB", RiffHeader(0xFFFFFFF0u), 5 * GiB, "", 0,
                               0xFFFFFFF0},
                      LongCase{"UnknownDataSizeRunsToTheEnd", RiffHeader(0xFFFFFFFFu), 5 * GiB + 2,
                               "", 0, 5 * GiB},
                      LongCase{"Rf64SixGiB", Rf64Header(6 * GiB), 6 * GiB, "", 0, 6 * GiB},
                      LongCase{"RegionBeyond4GiB", Rf64Header(6 * GiB), 6 * GiB,
                               "4294968298\r\n3000000", 4 * GiB + 1000, 3000000},
                      LongCase{"RegionToTheEndOf6GiB", Rf64Header(6 * GiB), 6 * GiB,
                               "$80000000\r\n$200000000", 2 * GiB, 4 * GiB}),
    [](const auto& info) { return std::string(info.param.name); });

// A region whose start no file can reach plays nothing, and the next entry follows at once.
struct FarStartCase {
    const char* name;
    const char* start;
    bool tooLarge; // the number itself does not fit in 64 bits, which is said once
};

class RegionFarStart : public ::testing::TestWithParam<FarStartCase> {};

TEST_P(RegionFarStart, PlaysNothingAndTheNextEntryFollows) {
    const FarStartCase& row = GetParam();
    TempFolder dir;
    const std::string next = Samples(30000, 3);
    dir.Write("song.wav", CanonicalWav(Samples(8000, 4)));
    const std::string region =
        dir.Write("far.reg", std::string("song.wav\r\n") + row.start + "\r\n8\r\n");
    VectorPlaylist list({region, dir.Write("next.wav", CanonicalWav(next))});
    std::ostringstream errors;
    auto state = std::make_unique<PlaybackState>(list, errors);
    state->OpenEntry(0, EntryRule::Play);
    EXPECT_EQ(state->SourceLength(), 0);
    state->FillBuffer(0);
    EXPECT_TRUE(SameBytes(BufferBytes(*state), Cycle({next}, BufferSize)));
    EXPECT_EQ(errors.str(),
              row.tooLarge ? "sonrel: cannot play " + region + ": a number is too large\n" : "");
}

INSTANTIATE_TEST_SUITE_P(LongFile, RegionFarStart,
                         ::testing::Values(FarStartCase{"Largest64Bit", "9223372036854775807",
                                                        false},
                                           FarStartCase{"Past64Bits", "9223372036854775808", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sonrel::test
