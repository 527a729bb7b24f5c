#pragma once
// Sample bytes made up by the tests: each a pure function of its length and seed, so a test can
// make them again to say what it expects to hear.

#include <cstdint>
#include <random>
#include <string>

namespace sonrel::test {

// Bytes that differ from file to file and from place to place, so a misplaced byte shows; `byte`
// turns each step of the generator into the byte stored.
template <typename ByteOf>
std::string GeneratedBytes(std::size_t bytes, std::uint32_t seed, ByteOf byte) {
    std::string out(bytes, '\0');
    std::uint32_t state = seed * 2654435761u + 1u;
    for (char& c : out) {
        state = state * 1664525u + 1013904223u;
        c = byte(state);
    }
    return out;
}

inline std::string Samples(std::size_t bytes, std::uint32_t seed) {
    return GeneratedBytes(bytes, seed,
                          [](std::uint32_t state) { return static_cast<char>(state >> 24); });
}

// As Samples, but none of them zero, so the sound never looks like silence.
inline std::string NonZeroSamples(std::size_t bytes, std::uint32_t seed) {
    return GeneratedBytes(bytes, seed, [](std::uint32_t state) {
        return static_cast<char>(1 + (state >> 24) % 255);
    });
}

// Bytes from the standard library's Mersenne Twister.
inline std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

} // namespace sonrel::test
