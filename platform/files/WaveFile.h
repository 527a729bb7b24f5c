#pragma once
// The chunk layout of a RIFF/WAVE, RIFX or RF64 file: where its sample data stands, how long it
// is, and what its format chunk says. Only parses; decoding is the player's.

#include "platform/files/Files.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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
    bool bigEndian = false; // a RIFX file, whose samples no reading of bytes as they stand fits
    bool complete = false;  // the chunk was long enough to hold all of the above

    // Little-endian PCM at 44,100 Hz, 16 bits, 2 channels: the output's own format, played as it
    // stands.
    bool IsOutputFormat() const;
};

struct WaveLayout {
    std::int64_t dataOffsetBytes = 0; // from the start of the file
    std::int64_t dataBytes = 0;       // ToTheEnd for a recording left unfinished
    std::optional<WaveFormat> format; // when a format chunk stands before the data; always in RIFX
};

// What a file's chunks say: its layout, none when it has no RIFF/WAVE layout (its bytes are then
// read as they stand), or why it cannot be played.
struct WaveScan {
    std::optional<WaveLayout> layout;
    std::string unplayable; // empty when the file can be played
};

// Chunks scanned before the data chunk at most, so that a damaged or crafted file costs a few
// reads: real recorders write a handful.
inline constexpr int MaxChunksBeforeData = 1024;

// The data chunk of a RIFF/WAVE, RIFX/WAVE or RF64/WAVE file wherever it stands among the other
// chunks. RF64's ds64 chunk gives sizes beyond 32 bits. A data size of 0xFFFFFFFF runs to the end
// of the file, and so does 0 (an unfinished recording) unless a chunk follows it or the RIFF size
// says the file is complete: then the file holds no samples. A file shorter than a canonical
// header with no such layout is not a WAV file.
WaveScan ReadWaveLayout(ByteFile& file);

} // namespace sonrel
