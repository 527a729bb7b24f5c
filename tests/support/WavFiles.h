#pragma once
// WAV files as bytes: little-endian fields, RIFF chunks, and the canonical 44-byte file of
// 44,100 Hz, 16-bit stereo sound that the player reads.

#include <cstdint>
#include <string>

namespace sonrel::test {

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

// Chunks of nothing, as a damaged or crafted file may hold before its data by the million.
inline std::string EmptyChunks(std::size_t count) {
    std::string out;
    out.reserve(count * 8);
    for (std::size_t i = 0; i < count; ++i)
        out += Chunk("junk", "");
    return out;
}

inline std::string FormatChunk() {
    return Chunk("fmt ", Le16(1) + Le16(2) + Le32(44100) + Le32(176400) + Le16(4) + Le16(16));
}

// A format chunk of integer PCM in any layout.
inline std::string PcmFormatChunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    const auto frameBytes = static_cast<std::uint16_t>(channels * bits / 8);
    return Chunk("fmt ", Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * frameBytes) +
                             Le16(frameBytes) + Le16(bits));
}

// The RIFF size may claim another size than the chunks make, as an unfinished recording leaves it.
inline std::string Riff(const std::string& chunks, std::uint32_t claimedBytes) {
    return "RIFF" + Le32(claimedBytes) + "WAVE" + chunks;
}

inline std::string Riff(const std::string& chunks) {
    return Riff(chunks, static_cast<std::uint32_t>(4 + chunks.size()));
}

// The canonical 44-byte header; the data size field may claim another size than it holds.
inline std::string CanonicalWav(const std::string& data, std::uint32_t claimedBytes) {
    return Riff(FormatChunk() + "data" + Le32(claimedBytes) + data);
}

inline std::string CanonicalWav(const std::string& data) {
    return CanonicalWav(data, static_cast<std::uint32_t>(data.size()));
}

// A recording not finished: the sizes still those of an empty file, as a recorder writes them
// before its first sample, and the samples after them.
inline std::string UnfinishedWav(const std::string& data) {
    return Riff(FormatChunk() + "data" + Le32(0) + data, 36);
}

} // namespace sonrel::test
