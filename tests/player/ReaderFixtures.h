#pragma once
// The WAV files and sample bytes the reader tests make, what a playlist's sources yield one after
// another, and a byte-for-byte comparison that names the first difference.

#include "player/PlaybackState.h"
#include "tests/support/Samples.h"
#include "tests/support/VectorPlaylist.h"
#include "tests/support/WavFiles.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sonrel::test {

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
