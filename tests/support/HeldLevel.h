#pragma once
// Sound held at one level each side, so that every sample heard shows the gain applied to it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace sonrel::test {

constexpr std::int16_t HeldLeft = 16000, HeldRight = -16000;
constexpr std::size_t SecondBytes = 176400;

inline std::string HeldLevel(std::size_t frames) {
    std::string bytes(frames * 4, '\0');
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::memcpy(&bytes[frame * 4], &HeldLeft, 2);
        std::memcpy(&bytes[frame * 4 + 2], &HeldRight, 2);
    }
    return bytes;
}

// The samples of the last second, each within `slack` of the levels scaled by gain.
inline ::testing::AssertionResult LastSecondAt(const std::string& recording, double gain,
                                               double slack) {
    if (recording.size() < SecondBytes)
        return ::testing::AssertionFailure() << "under a second recorded";
    for (std::size_t at = recording.size() - SecondBytes; at + 4 <= recording.size(); at += 4) {
        std::int16_t left = 0, right = 0;
        std::memcpy(&left, &recording[at], 2);
        std::memcpy(&right, &recording[at + 2], 2);
        if (std::abs(left - HeldLeft * gain) > slack || std::abs(right - HeldRight * gain) > slack)
            return ::testing::AssertionFailure()
                   << "at byte " << at << ": " << left << " " << right << ", not "
                   << HeldLeft * gain << " " << HeldRight * gain;
    }
    return ::testing::AssertionSuccess();
}

} // namespace sonrel::test
