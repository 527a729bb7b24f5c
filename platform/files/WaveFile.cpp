#include "platform/files/WaveFile.h"

#include <algorithm>
#include <cstring>

namespace sonrel {

namespace {

constexpr std::int64_t ChunkHeaderBytes = 8;
constexpr std::int64_t RiffHeaderBytes = 12;
constexpr std::int64_t CanonicalHeaderBytes = 44;
constexpr std::int32_t PlainFormatBytes = 16;
constexpr std::int32_t ExtensibleFormatBytes = 40;
constexpr std::int32_t Ds64Bytes = 28; // riff size, data size, sample count, table length
constexpr std::int32_t WindowBytes = 4096;
constexpr std::uint16_t PcmTag = 1;
constexpr std::uint16_t ExtensibleTag = 0xFFFE;
constexpr std::uint32_t UnknownSize = 0xFFFFFFFFu;

// Fields in the file's byte order: little-endian, or big-endian in a RIFX file.
struct ByteOrder {
    bool big = false;

    std::uint16_t U16(const std::uint8_t* bytes) const {
        return static_cast<std::uint16_t>(big ? bytes[0] << 8 | bytes[1]
                                              : bytes[0] | bytes[1] << 8);
    }
    std::uint32_t U32(const std::uint8_t* bytes) const {
        const std::uint32_t low = U16(bytes + (big ? 2 : 0));
        const std::uint32_t high = U16(bytes + (big ? 0 : 2));
        return high << 16 | low;
    }
    std::uint64_t U64(const std::uint8_t* bytes) const {
        return U32(bytes + (big ? 4 : 0)) | std::uint64_t{U32(bytes + (big ? 0 : 4))} << 32;
    }
};

bool HasTag(const std::uint8_t* bytes, const char* tag) {
    return std::memcmp(bytes, tag, 4) == 0;
}

// The bytes of a file read through one buffer, so that many small chunks cost a few reads, not a
// seek and a read each.
class Window {
public:
    explicit Window(ByteFile& file) : file_(file) {}

    // Bytes from offset on, up to count (at most WindowBytes); got says how many the file holds.
    const std::uint8_t* At(std::int64_t offset, std::int32_t count, std::int32_t& got) {
        if (offset < start_ || offset + count > start_ + held_) {
            start_ = offset;
            held_ = file_.Seek(offset) ? std::max(file_.Read(bytes_, WindowBytes), 0) : 0;
        }
        got =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(start_ + held_ - offset, 0, count));
        return bytes_ + (offset - start_);
    }

private:
    ByteFile& file_;
    std::uint8_t bytes_[WindowBytes];
    std::int64_t start_ = 0;
    std::int32_t held_ = 0;
};

// A chunk a writer put there: a tag of letters, digits and blanks, and a body inside the file.
bool IsChunkAt(Window& window, const ByteOrder& order, std::int64_t offset,
               std::int64_t fileBytes) {
    std::int32_t got = 0;
    const std::uint8_t* header = window.At(offset, ChunkHeaderBytes, got);
    if (got < ChunkHeaderBytes)
        return false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = header[i];
        if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
              (c >= 'a' && c <= 'z')))
            return false;
    }
    return offset + ChunkHeaderBytes + order.U32(header + 4) <= fileBytes;
}

WaveFormat ParseFormat(const std::uint8_t* body, std::int32_t bodyBytes, const ByteOrder& order) {
    WaveFormat format;
    format.bigEndian = order.big;
    if (bodyBytes < PlainFormatBytes)
        return format;
    format.formatTag = order.U16(body);
    format.channels = order.U16(body + 2);
    format.sampleRate = order.U32(body + 4);
    format.blockAlignBytes = order.U16(body + 12);
    format.bitsPerSample = order.U16(body + 14);
    format.complete = true;
    if (format.formatTag == ExtensibleTag) {
        // The sub-format GUID's first two bytes are the plain tag it stands for.
        format.complete = bodyBytes >= ExtensibleFormatBytes;
        format.formatTag = format.complete ? order.U16(body + 24) : 0;
    }
    return format;
}

WaveScan NoLayout(std::int64_t fileBytes) {
    if (fileBytes < CanonicalHeaderBytes)
        return {std::nullopt, "not a WAV file"};
    return {};
}

} // namespace

bool WaveFormat::IsOutputFormat() const {
    return complete && !bigEndian && formatTag == PcmTag && channels == 2 && sampleRate == 44100 &&
           bitsPerSample == 16 && blockAlignBytes == 4;
}

WaveScan ReadWaveLayout(ByteFile& file) {
    const std::int64_t fileBytes = file.Size();
    Window window(file);
    std::int32_t got = 0;
    const std::uint8_t* riff = window.At(0, RiffHeaderBytes, got);
    if (got < RiffHeaderBytes ||
        !(HasTag(riff, "RIFF") || HasTag(riff, "RIFX") || HasTag(riff, "RF64")) ||
        !HasTag(riff + 8, "WAVE"))
        return NoLayout(fileBytes);
    const ByteOrder order{HasTag(riff, "RIFX")};
    std::uint64_t riffBytes = order.U32(riff + 4);
    std::optional<std::uint64_t> ds64DataBytes;
    WaveLayout layout;
    if (order.big)
        layout.format = WaveFormat{.bigEndian = true};
    int chunksBefore = 0;
    for (std::int64_t chunk = RiffHeaderBytes; chunk <= fileBytes - ChunkHeaderBytes;) {
        const std::uint8_t* header = window.At(chunk, ChunkHeaderBytes, got);
        if (got < ChunkHeaderBytes)
            return NoLayout(fileBytes);
        const std::uint32_t sizeBytes = order.U32(header + 4);
        if (HasTag(header, "data")) {
            layout.dataOffsetBytes = chunk + ChunkHeaderBytes;
            layout.dataBytes = sizeBytes == UnknownSize ? ToTheEnd : sizeBytes;
            // An RF64 recorder that never finished leaves 0 in ds64 as well.
            if (sizeBytes == UnknownSize && ds64DataBytes && *ds64DataBytes != 0 &&
                *ds64DataBytes <= static_cast<std::uint64_t>(ToTheEnd))
                layout.dataBytes = static_cast<std::int64_t>(*ds64DataBytes);
            // An unfinished recording leaves 0 with its samples after it; a finished empty one
            // has the file's own size in its RIFF header, or another chunk after its data.
            if (sizeBytes == 0 &&
                riffBytes + ChunkHeaderBytes != static_cast<std::uint64_t>(fileBytes) &&
                !IsChunkAt(window, order, layout.dataOffsetBytes, fileBytes))
                layout.dataBytes = ToTheEnd;
            return {layout, {}};
        }
        if (++chunksBefore > MaxChunksBeforeData)
            return {std::nullopt, "too many chunks before the sample data"};
        if (HasTag(header, "fmt ") || HasTag(header, "ds64")) {
            const std::uint8_t* body = window.At(chunk + ChunkHeaderBytes,
                                                 static_cast<std::int32_t>(std::min<std::uint32_t>(
                                                     sizeBytes, ExtensibleFormatBytes)),
                                                 got);
            if (HasTag(header, "fmt ")) {
                layout.format = ParseFormat(body, got, order);
            } else if (got >= Ds64Bytes) {
                riffBytes = order.U64(body);
                ds64DataBytes = order.U64(body + 8);
            }
        }
        // Chunks of odd size are followed by a pad byte.
        chunk += ChunkHeaderBytes + sizeBytes + (sizeBytes & 1u);
    }
    return NoLayout(fileBytes);
}

} // namespace sonrel
