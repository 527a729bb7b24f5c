#include "player/PlaybackState.h"

#include "player/Playlist.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace sonrel {

namespace {

constexpr std::int64_t ChunkHeaderBytes = 8;
constexpr std::int64_t RiffHeaderBytes = 12;

struct SampleData {
    std::int64_t offsetBytes; // from the start of the file
    std::int64_t lengthBytes;
};

std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool HasTag(const std::uint8_t* bytes, const char* tag) {
    return std::memcmp(bytes, tag, 4) == 0;
}

// A length that only the bytes the file holds bound.
constexpr std::int64_t ToTheEnd = std::numeric_limits<std::int64_t>::max();

// What a recorder leaves in the data size until it finishes, and for good when it crashes.
bool IsUnfinishedSize(std::uint32_t sizeBytes) {
    return sizeBytes == 0 || sizeBytes == 0xFFFFFFFFu;
}

std::int32_t WholeFrames(std::int64_t bytes) {
    return static_cast<std::int32_t>(bytes - bytes % FrameSize);
}

// The data chunk of a RIFF/WAVE file, wherever it stands among the other chunks.
std::optional<SampleData> FindDataChunk(ByteFile& file, const std::uint8_t* header,
                                        std::int32_t headerBytes, std::int64_t fileBytes) {
    if (headerBytes < RiffHeaderBytes || !HasTag(header, "RIFF") || !HasTag(header + 8, "WAVE"))
        return std::nullopt;
    std::uint8_t chunkHeader[ChunkHeaderBytes];
    // Offsets past the 32-bit range could not be kept in sourceDataOffset_.
    const std::int64_t lastChunk = std::min<std::int64_t>(
        fileBytes - ChunkHeaderBytes, std::numeric_limits<std::int32_t>::max() - ChunkHeaderBytes);
    for (std::int64_t chunk = RiffHeaderBytes; chunk <= lastChunk;) {
        if (!file.Seek(chunk) || file.Read(chunkHeader, ChunkHeaderBytes) != ChunkHeaderBytes)
            return std::nullopt;
        const std::uint32_t sizeBytes = LittleEndian32(chunkHeader + 4);
        if (HasTag(chunkHeader, "data"))
            return SampleData{chunk + ChunkHeaderBytes,
                              IsUnfinishedSize(sizeBytes) ? ToTheEnd : sizeBytes};
        // Chunks of odd size are followed by a pad byte.
        chunk += ChunkHeaderBytes + sizeBytes + (sizeBytes & 1u);
    }
    return std::nullopt;
}

enum class SampleUse { WholeFile, Region };

// Where the sample data of an open WAV file stands and how many whole frames the file holds of
// it. A file with no RIFF/WAVE layout has its data from byte 44: as long as bytes 40 to 43 say
// for a whole-file entry, and for a region, which never looks at a header, as long as the file.
SampleData LocateSamples(ByteFile& file, std::array<std::uint8_t, WaveHeaderSize>& header,
                         SampleUse use) {
    const std::int64_t fileBytes = file.Size();
    const std::int32_t headerBytes = file.Read(header.data(), WaveHeaderSize);
    SampleData data =
        FindDataChunk(file, header.data(), headerBytes, fileBytes)
            .value_or(SampleData{WaveHeaderSize, use == SampleUse::Region
                                                     ? ToTheEnd
                                                     : LittleEndian32(header.data() + 40)});
    const std::int64_t heldBytes = std::max<std::int64_t>(fileBytes - data.offsetBytes, 0);
    data.lengthBytes = WholeFrames(std::clamp<std::int64_t>(
        data.lengthBytes, 0,
        std::min<std::int64_t>(heldBytes, std::numeric_limits<std::int32_t>::max())));
    return data;
}

} // namespace

std::string UpperStr(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
    }
    return upper;
}

void PlaybackState::OpenWaveSource(const std::string& path) {
    if (!sourceFile_.Open(path)) {
        OpenNothing();
        return;
    }
    const SampleData data = LocateSamples(sourceFile_, waveHeader_, SampleUse::WholeFile);
    sourceDataOffset_ = static_cast<std::int32_t>(data.offsetBytes);
    sourceStart_ = 0;
    sourceLength_ = static_cast<std::int32_t>(data.lengthBytes);
    SeekSource(0);
}

void PlaybackState::OpenRegionSource(const std::string& path) {
    TextReader region;
    if (!region.Open(path)) {
        regionWaveName_.clear();
        OpenNothing();
        return;
    }
    regionWaveName_ = region.ReadLine();
    region.SkipLine();
    const std::int32_t startBytes = region.ReadInteger();
    region.SkipLine();
    const std::int32_t lengthBytes = region.ReadInteger();
    region.Close();

    if (regionWaveName_.empty() || startBytes < 0 || lengthBytes < 0 ||
        !sourceFile_.Open(ResolveRelative(regionWaveName_, path))) {
        OpenNothing();
        return;
    }
    std::array<std::uint8_t, WaveHeaderSize> header{};
    const SampleData data = LocateSamples(sourceFile_, header, SampleUse::Region);
    sourceDataOffset_ = static_cast<std::int32_t>(data.offsetBytes);
    // A start inside a frame would shift every later entry off its frames.
    sourceStart_ = WholeFrames(startBytes);
    const std::int64_t afterStartBytes = std::max<std::int64_t>(data.lengthBytes - sourceStart_, 0);
    sourceLength_ = WholeFrames(std::min<std::int64_t>(lengthBytes, afterStartBytes));
    SeekSource(0);
}

void PlaybackState::SeekSource(std::int32_t positionBytes) {
    sourceFile_.Seek(std::int64_t{sourceDataOffset_} + sourceStart_ + positionBytes);
    sourcePosition_ = positionBytes;
}

void PlaybackState::OpenEntry(std::int16_t index, EntryRule rule) {
    currentIndex_ = index;
    const std::string entry = playlist_.Entry(index);
    const std::string extension = UpperStr(ExtractFileExt(entry));
    if (extension == ".WAV")
        OpenWaveSource(entry);
    else if (extension == ".REG" || rule == EntryRule::Play)
        OpenRegionSource(entry);
    else
        OpenNothing();
}

void PlaybackState::EntryRemoved(int index) {
    if (index < currentIndex_)
        currentIndex_ = static_cast<std::int16_t>(currentIndex_ - 1);
}

void PlaybackState::FillBuffer(std::int32_t offset) {
    offset = std::clamp(offset, 0, BufferSize);
    entryChanges_.clear();
    bool sourceOpenedHere = false;
    int emptyEntries = 0;        // entries in a row, opened by this fill, that gave no frame
    std::int16_t passIndex = -1; // the first entry this fill opened, and where its bytes began
    std::int32_t passOffset = 0;
    for (;;) {
        const std::int32_t space = BufferSize - offset;
        const std::int32_t remaining = sourceLength_ - sourcePosition_;
        if (remaining > space) {
            bytesRead_ = sourceFile_.Read(buffer_.data() + offset, space);
            sourcePosition_ += bytesRead_;
            if (bytesRead_ == space)
                return;
        } else {
            bytesRead_ = sourceFile_.Read(buffer_.data() + offset, std::max(remaining, 0));
        }
        // The source has ended, or a short read ended it early; a partial frame is dropped.
        const std::int32_t framesBytes = WholeFrames(bytesRead_);
        offset += framesBytes;
        if (framesBytes > 0)
            emptyEntries = 0;
        else if (sourceOpenedHere)
            ++emptyEntries;
        sourceFile_.Close();
        const int entryCount = playlist_.Count();
        if (entryCount <= 0 || emptyEntries >= entryCount) {
            // Nothing can be read now; the next fill opens every entry afresh and tries again.
            std::fill(buffer_.begin() + offset, buffer_.end(), std::uint8_t{0});
            return;
        }
        MoveToNextEntry(entryCount);
        if (!sourceOpenedHere) {
            passIndex = currentIndex_;
            passOffset = offset;
        } else if (currentIndex_ == passIndex) {
            offset = RepeatPass(passOffset, offset);
        }
        entryChanges_.push_back({offset, currentIndex_, sourceLength_});
        sourceOpenedHere = true;
    }
}

std::int32_t PlaybackState::RepeatPass(std::int32_t passOffset, std::int32_t offset) {
    const std::int32_t passBytes = offset - passOffset;
    if (passBytes <= 0)
        return offset;
    const std::int32_t end = offset + (BufferSize - offset) / passBytes * passBytes;
    // Doubling copies: the bytes from passOffset on are always whole passes.
    while (offset < end) {
        const std::int32_t count = std::min(offset - passOffset, end - offset);
        std::memcpy(buffer_.data() + offset, buffer_.data() + passOffset,
                    static_cast<std::size_t>(count));
        offset += count;
    }
    return offset;
}

void PlaybackState::OpenNothing() {
    sourceFile_.Close();
    sourceDataOffset_ = WaveHeaderSize;
    sourceStart_ = 0;
    sourceLength_ = 0;
    sourcePosition_ = 0;
}

void PlaybackState::MoveToNextEntry(int entryCount) {
    // The index wraps in 16 bits, as it is stored.
    const auto next = static_cast<std::int16_t>(currentIndex_ + 1);
    OpenEntry(static_cast<std::int16_t>(next % entryCount), EntryRule::Reader);
}

} // namespace sonrel
