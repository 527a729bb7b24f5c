#pragma once
// The chunk layout of a RIFF/WAVE or RF64 file: where its sample data stands, how long it is, and
// what its format chunk says. Only parses; decoding is the player's.

#include "platform/files/Files.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace sonrel {

// A length that only the bytes the file holds bound.
inline constexpr std::int64_t ToTheEnd = std::numeric_limits<std::int64_t>::max();

// The fields of a format chunk that say how its samples are stored.
struct WaveFormat {
    std::uint16_t formatTag = 0; // an extensible chunk's sub-format tag stands here instead
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlignBytes = 0;
    std::uint16_t bitsPerSample = 0;
    bool complete = false; // the chunk was long enough to hold all of the above

    // PCM at 44,100 Hz, 16 bits, 2 channels: the output's own format, played as it stands.
    bool IsOutputFormat() const;
};

struct WaveLayout {
    std::int64_t dataOffsetBytes = 0; // from the start of the file
    std::int64_t dataBytes = 0;       // ToTheEnd for a recording left unfinished
    std::optional<WaveFormat> format; // when a format chunk stands before the data
};

// The data chunk of a RIFF/WAVE or RF64/WAVE file wherever it stands among the other chunks, or
// nothing when the file has no such layout. RF64's ds64 chunk gives sizes beyond 32 bits; a data
// size of 0 or 0xFFFFFFFF, as an unfinished recording leaves it, runs to the end of the file.
std::optional<WaveLayout> ReadWaveLayout(ByteFile& file);

} // namespace sonrel
