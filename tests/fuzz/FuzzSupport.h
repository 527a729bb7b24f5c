#pragma once
// What the fuzz targets share: a scratch folder for the files the code under test reads, the
// sample files that region and list inputs can name, and checks that stop the run (so libFuzzer
// keeps the input) when an invariant breaks.

#include "player/PlaybackState.h"
#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace sonrel::fuzz {

// Made on first use, removed with everything in it when the process ends normally.
inline const test::TempFolder& Scratch() {
    static const test::TempFolder folder;
    return folder;
}

inline std::string AsString(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

inline void Require(bool ok, const char* what) {
    if (!ok)
        Fail(what);
}

inline void RequireSameBytes(const std::string& actual, const std::string& expected,
                             const char* what) {
    if (actual == expected)
        return;
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    Fail(std::string(what) + ": " + std::to_string(actual.size()) + " bytes, expected " +
         std::to_string(expected.size()) + ", first difference at byte " + std::to_string(at));
}

// The source counters after an open or a fill: whole frames, and a range inside the file.
inline void RequireSourceInRange(const PlaybackState& state) {
    // A converted region's start counts the file's own bytes, in frames of its own size.
    Require(state.SourceStart() >= 0 &&
                (state.SourceStart() % FrameSize == 0 || !state.SourceFormat().empty()),
            "start on a frame");
    Require(state.SourceLength() >= 0 && state.SourceLength() % FrameSize == 0,
            "length in whole frames");
    Require(state.SourcePosition() >= 0 && state.SourcePosition() <= state.SourceLength() &&
                state.SourcePosition() % FrameSize == 0,
            "position on a frame within the source");
    // A converted source counts output bytes, which its file does not hold as such.
    if (state.SourceFile().IsOpen() && state.SourceLength() > 0 && state.SourceFormat().empty()) {
        Require(state.SourceDataOffset() >= 0, "data offset inside the file");
        Require(std::int64_t{state.SourceDataOffset()} + state.SourceStart() + state.SourceLength() <=
                    state.SourceFile().Size(),
                "source inside its file");
    }
}

// The block must hold bytes [from, from + BufferSize) of `all` played round and round, or
// silence when `all` is empty. Compared in place: strings of a block's size would be mapped and
// unmapped on every run under ASan, which would dominate the run time.
inline void RequireCycleBlock(const PlaybackState& state, const std::string& all,
                              std::size_t from) {
    const auto* block = reinterpret_cast<const char*>(state.Buffer().data());
    for (std::size_t at = 0; at < state.Buffer().size();) {
        const std::size_t phase = all.empty() ? 0 : (from + at) % all.size();
        const std::size_t run = std::min(state.Buffer().size() - at,
                                         all.empty() ? state.Buffer().size() : all.size() - phase);
        const bool same =
            all.empty() ? std::all_of(block + at, block + at + run, [](char c) { return c == 0; })
                        : std::memcmp(block + at, all.data() + phase, run) == 0;
        if (!same)
            Fail("block of stream bytes from " + std::to_string(from) + " differs within " +
                 std::to_string(at) + " to " + std::to_string(at + run));
        at += run;
    }
}

// One playback state for every run, made afresh in the same place: a new one on the heap each run
// costs a mapping of a block's worth of memory, which under ASan dominates the run time.
inline PlaybackState& FreshState(const Playlist& playlist) {
    static std::optional<PlaybackState> state;
    static std::ostringstream unusable; // what the player names, each run afresh
    unusable.str({});
    state.reset();
    return state.emplace(playlist, unusable);
}

// Sample files of every layout the reader knows, for inputs that name them.
inline void MakeSampleFiles(const test::TempFolder& folder) {
    using namespace test;
    using namespace std::string_literals;
    folder.Write("a.wav", CanonicalWav(Samples(4000, 1)));
    folder.Write("chunks.wav", Riff(FormatChunk() + Chunk("LIST", "INFOISFT\x05\0\0\0x"s) +
                                    Chunk("data", Samples(1001, 2)) + Chunk("junk", "tail")));
    folder.Write("liar.wav", CanonicalWav(Samples(1200, 3), 100000));
    folder.Write("raw.wav", std::string(40, 'h') + Le32(800) + Samples(1000, 4));
    folder.Write("rawsmall.wav", std::string(40, 'h') + Le32(8) + Samples(1000, 5));
    folder.Write("unfinished.wav", CanonicalWav(Samples(1002, 6), 0) + Chunk("LIST", "INFO"));
    folder.Write("crashed.wav", CanonicalWav(Samples(998, 7), 0xFFFFFFFFu));
    folder.Write("tiny.wav", "RIFF\x04\0\0\0WA"s);
    folder.Write("mono.wav", Riff(PcmFormatChunk(1, 44100, 16) + Chunk("data", Samples(2001, 8))));
    folder.Write("bytes.wav", Riff(PcmFormatChunk(2, 44100, 8) + Chunk("data", Samples(999, 9))));
    folder.Write("b.reg", "a.wav\r\n8\r\n400\r\n");
    std::filesystem::create_directory(folder / "dir.wav");
}

} // namespace sonrel::fuzz
