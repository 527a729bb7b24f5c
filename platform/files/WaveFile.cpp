/*
 * Finds where the sample data of a RIFF or RF64 wave file starts, how long it is and in what
 * format, without reading the samples. ReadWaveLayout checks the file header, then steps from
 * chunk to chunk, keeping what "fmt " and "ds64" say until "data" ends the walk. Those two
 * therefore count only when they stand before the data. A layout can come back without a usable
 * format, so callers need WaveFormat's own test as well.
 */
#include "platform/files/WaveFile.h"

#include <algorithm>
#include <cstring>

namespace sonrel {

namespace {

constexpr std::int64_t ChunkHeaderBytes = 8;
constexpr std::int64_t RiffHeaderBytes = 12;
constexpr std::int32_t PlainFormatBytes = 16;
constexpr std::int32_t ExtensibleFormatBytes = 40;
constexpr std::int32_t Ds64Bytes = 28; // riff size, data size, sample count, table length
constexpr std::uint16_t PcmTag = 1;
constexpr std::uint16_t ExtensibleTag = 0xFFFE;
constexpr std::uint32_t UnknownSize = 0xFFFFFFFFu;

std::uint16_t Le16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t Le32(const std::uint8_t* bytes) {
    // Each byte is widened before its shift, since a high byte of 128 or more shifted by 24 would
    // not fit a signed int. The bytes 44 AC 00 00 in hex give 44100.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t Le64(const std::uint8_t* bytes) {
    // The upper half is made 64 bits wide first; a 32-bit value cannot be shifted by 32.
    return Le32(bytes) | std::uint64_t{Le32(bytes + 4)} << 32;
}

bool HasTag(const std::uint8_t* bytes, const char* tag) {
    return std::memcmp(bytes, tag, 4) == 0;
}

// What a recorder leaves in the data size until it finishes, and for good when it crashes.
bool IsUnfinishedSize(std::uint32_t sizeBytes) {
    return sizeBytes == 0 || sizeBytes == UnknownSize;
}

WaveFormat ParseFormat(const std::uint8_t* body, std::int32_t bodyBytes) {
    WaveFormat format;
    // A body too short for the plain fields leaves the format as it was constructed.
    if (bodyBytes < PlainFormatBytes)
        return format;
    format.formatTag = Le16(body);
    format.channels = Le16(body + 2);
    format.sampleRate = Le32(body + 4);
    format.blockAlignBytes = Le16(body + 12);
    format.bitsPerSample = Le16(body + 14);
    format.complete = true;
    if (format.formatTag == ExtensibleTag) {
        // The sub-format GUID's first two bytes are the plain tag it stands for.
        format.complete = bodyBytes >= ExtensibleFormatBytes;
        // A cut-off extensible body gets tag 0, which is not PcmTag.
        format.formatTag = format.complete ? Le16(body + 24) : 0;
    }
    return format;
}

} // namespace

bool WaveFormat::IsOutputFormat() const {
    // Two channels of 16 bits make a block of 2 * 2 = 4 bytes; a file that declares another block
    // size is turned down.
    return complete && formatTag == PcmTag && channels == 2 && sampleRate == 44100 &&
           bitsPerSample == 16 && blockAlignBytes == 4;
}

std::optional<WaveLayout> ReadWaveLayout(ByteFile& file) {
    std::uint8_t header[RiffHeaderBytes];
    // The size in bytes 4 to 7 is not looked at; only the two tags decide.
    if (!file.Seek(0) || file.Read(header, RiffHeaderBytes) != RiffHeaderBytes ||
        !(HasTag(header, "RIFF") || HasTag(header, "RF64")) || !HasTag(header + 8, "WAVE"))
        return std::nullopt;
    const std::int64_t fileBytes = file.Size();
    std::optional<std::uint64_t> ds64DataBytes;
    WaveLayout layout;
    std::uint8_t chunkHeader[ChunkHeaderBytes];
    // Runs while a whole chunk header still fits. A 16-byte "fmt " chunk at 12 puts the next at 12
    // + 8 + 16 = 36, and even an empty chunk moves on by 8, so the walk ends.
    for (std::int64_t chunk = RiffHeaderBytes; chunk <= fileBytes - ChunkHeaderBytes;) {
        if (!file.Seek(chunk) || file.Read(chunkHeader, ChunkHeaderBytes) != ChunkHeaderBytes)
            return std::nullopt;
        const std::uint32_t sizeBytes = Le32(chunkHeader + 4);
        if (HasTag(chunkHeader, "data")) {
            layout.dataOffsetBytes = chunk + ChunkHeaderBytes;
            // Both unfinished marks first become ToTheEnd; only 0xFFFFFFFF, the mark RF64 uses,
            // may then give way to the size from ds64.
            layout.dataBytes = IsUnfinishedSize(sizeBytes) ? ToTheEnd : sizeBytes;
            // An RF64 recorder that never finished leaves 0 in ds64 as well.
            if (sizeBytes == UnknownSize && ds64DataBytes && *ds64DataBytes != 0 &&
                *ds64DataBytes <= static_cast<std::uint64_t>(ToTheEnd))
                layout.dataBytes = static_cast<std::int64_t>(*ds64DataBytes);
            return layout;
        }
        if (HasTag(chunkHeader, "fmt ") || HasTag(chunkHeader, "ds64")) {
            std::uint8_t body[ExtensibleFormatBytes] = {};
            // The read is capped at the 40 bytes of body, however large the chunk claims to be,
            // and the minimum is taken unsigned so that a huge size cannot turn negative. The
            // count really read decides which fields are used.
            const std::int32_t bodyBytes = file.Read(
                body, static_cast<std::int32_t>(std::min<std::uint32_t>(sizeBytes, sizeof body)));
            if (HasTag(chunkHeader, "fmt "))
                layout.format = ParseFormat(body, bodyBytes);
            else if (bodyBytes >= Ds64Bytes)
                ds64DataBytes = Le64(body + 8);
        }
        // Chunks of odd size are followed by a pad byte.
        chunk += ChunkHeaderBytes + sizeBytes + (sizeBytes & 1u);
    }
    // The chunks ran out without a "data" chunk, so there is nothing to play whatever the format
    // said.
    return std::nullopt;
}

} // namespace sonrel
