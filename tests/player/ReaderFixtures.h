#pragma once
// Small WAV and region files made by the tests, and what a playlist's sources yield one after
// another.

#include "player/PlaybackState.h"
#include "tests/support/VectorPlaylist.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sonrel::test {

// Bytes that differ from file to file and from place to place, so a misplaced byte shows.
inline std::string Samples(std::size_t bytes, std::uint32_t seed) {
    std::string out(bytes, '\0');
    std::uint32_t state = seed * 2654435761u + 1u;
    for (char& c : out) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

inline std::string Le32(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return out;
}

inline std::string Le16(std::uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// A chunk with its pad byte when the body is odd.
inline std::string Chunk(const std::string& tag, const std::string& body) {
    std::string out = tag + Le32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2 != 0)
        out += '\0';
    return out;
}

inline std::string FormatChunk() {
    return Chunk("fmt ", Le16(1) + Le16(2) + Le32(44100) + Le32(176400) + Le16(4) + Le16(16));
}

inline std::string Riff(const std::string& chunks) {
    return "RIFF" + Le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// The canonical 44-byte header; the data size field may claim another size than it holds.
inline std::string CanonicalWav(const std::string& data, std::uint32_t claimedBytes) {
    return Riff(FormatChunk() + "data" + Le32(claimedBytes) + data);
}

inline std::string CanonicalWav(const std::string& data) {
    return CanonicalWav(data, static_cast<std::uint32_t>(data.size()));
}

inline std::string BufferBytes(const PlaybackState& state) {
    return {reinterpret_cast<const char*>(state.Buffer().data()), state.Buffer().size()};
}

// The first `bytes` bytes of the sources' yields played one after another, round and round;
// silence when none yields anything.
inline std::string Cycle(const std::vector<std::string>& yields, std::size_t bytes) {
    std::string all;
    for (const std::string& y : yields)
        all += y;
    if (all.empty())
        return std::string(bytes, '\0');
    std::string out;
    while (out.size() < bytes)
        out += all;
    out.resize(bytes);
    return out;
}

// Compares long byte strings and names the first difference instead of printing both.
inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << "size " << actual.size() << ", expected " << expected.size();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "first difference at byte " << i << ": "
                   << int(static_cast<unsigned char>(actual[i])) << ", expected "
                   << int(static_cast<unsigned char>(expected[i]));
    }
    return ::testing::AssertionSuccess();
}

} // namespace sonrel::test
