#include "player/PlaybackState.h"

#include "platform/files/WaveFile.h"
#include "player/Playlist.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace sonrel {

namespace {

struct SampleData {
    std::int64_t offsetBytes; // from the start of the file
    std::int64_t lengthBytes;
};

std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::int64_t WholeFrames(std::int64_t bytes) {
    return bytes - bytes % FrameSize;
}

enum class SampleUse { WholeFile, Region };

// Where the sample data of a WAV file stands and how many whole frames the file holds of it. A
// file with no RIFF/WAVE layout has its data from byte 44: as long as bytes 40 to 43 say for a
// whole-file entry, and for a region, which never looks at a header, as long as the file.
SampleData LocateSamples(std::int64_t fileBytes, const std::optional<WaveLayout>& layout,
                         const std::array<std::uint8_t, WaveHeaderSize>& header, SampleUse use) {
    SampleData data{WaveHeaderSize,
                    use == SampleUse::Region ? ToTheEnd : LittleEndian32(header.data() + 40)};
    if (layout)
        data = {layout->dataOffsetBytes, layout->dataBytes};
    const std::int64_t heldBytes = std::max<std::int64_t>(fileBytes - data.offsetBytes, 0);
    data.lengthBytes = WholeFrames(std::clamp<std::int64_t>(data.lengthBytes, 0, heldBytes));
    return data;
}

// A region number, by the text rules: bytes of 32 and below skipped, line ends too, then a run
// of at most 32 bytes above 32, read as a sign and decimal digits or '$' and up to 16 hex digits.
// Text that is no such number reads 0; a number past 64 bits is too large.
struct RegionNumber {
    std::int64_t value = 0;
    bool tooLarge = false;
};

constexpr std::size_t MaxNumberBytes = 32;

RegionNumber ParseRegionNumber(std::string_view token) {
    const bool hex = token.starts_with('$');
    const bool negative = token.starts_with('-');
    if (hex || negative || token.starts_with('+'))
        token.remove_prefix(1);
    const int base = hex ? 16 : 10;
    if (token.empty() || !std::isxdigit(static_cast<unsigned char>(token.front())) ||
        (!hex && !std::isdigit(static_cast<unsigned char>(token.front()))))
        return {};
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(token.data(), token.data() + token.size(), magnitude, base);
    if (end != token.data() + token.size())
        return {};
    if (error == std::errc::result_out_of_range)
        return {0, true};
    if (hex) // a 64-bit pattern, as a register would hold it
        return {static_cast<std::int64_t>(magnitude)};
    constexpr auto Largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > Largest + (negative ? 1 : 0))
        return {0, true};
    return {negative ? static_cast<std::int64_t>(0 - magnitude)
                     : static_cast<std::int64_t>(magnitude)};
}

// Leaves the text on the line that held the number, as the caller then skips to the next.
RegionNumber ReadRegionNumber(TextReader& text) {
    const auto isText = [](char c) { return static_cast<unsigned char>(c) > 32; };
    for (;;) {
        const std::string line = text.ReadLine();
        const auto first = std::find_if(line.begin(), line.end(), isText);
        if (first != line.end()) {
            const auto last = std::find_if_not(first, line.end(), isText);
            const auto length =
                std::min<std::size_t>(static_cast<std::size_t>(last - first), MaxNumberBytes);
            return ParseRegionNumber(std::string_view(&*first, length));
        }
        if (text.Eof())
            return {};
        text.SkipLine();
    }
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
    OpenSamples(path, std::nullopt);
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
    const RegionNumber start = ReadRegionNumber(region);
    region.SkipLine();
    const RegionNumber length = ReadRegionNumber(region);
    region.Close();

    if (start.tooLarge || length.tooLarge) {
        ReportUnusable(path, "a number is too large");
        OpenNothing();
        return;
    }
    if (regionWaveName_.empty() || start.value < 0 || length.value < 0 ||
        !sourceFile_.Open(ResolveRelative(regionWaveName_, path))) {
        OpenNothing();
        return;
    }
    OpenSamples(ResolveRelative(regionWaveName_, path), SampleBytes{start.value, length.value});
}

void PlaybackState::OpenSamples(const std::string& path, std::optional<SampleBytes> range) {
    std::array<std::uint8_t, WaveHeaderSize> header{};
    // A region never reads a header into the state.
    std::array<std::uint8_t, WaveHeaderSize>& headerRead = range ? header : waveHeader_;
    if (const auto known = unplayable_.find(path);
        known != unplayable_.end() && known->second == sourceFile_.Stamp()) {
        OpenNothing();
        return;
    }
    sourceFile_.Read(headerRead.data(), WaveHeaderSize);
    const WaveScan scan = ReadWaveLayout(sourceFile_);
    if (!scan.unplayable.empty()) {
        PassOver(path, scan.unplayable);
        return;
    }
    const std::optional<WaveLayout>& layout = scan.layout;
    sourcePosition_ = 0;
    if (layout && layout->format && !layout->format->IsOutputFormat()) {
        if (!converted_.Open(sourceFile_, *layout, range)) {
            PassOver(path, converted_.Error());
            return;
        }
        sourceDataOffset_ = layout->dataOffsetBytes;
        sourceStart_ = range ? range->startBytes : 0;
        sourceLength_ = converted_.LengthBytes();
        sourceFormat_ = converted_.FormatText();
        return;
    }
    const SampleData data = LocateSamples(sourceFile_.Size(), layout, headerRead,
                                          range ? SampleUse::Region : SampleUse::WholeFile);
    sourceDataOffset_ = data.offsetBytes;
    sourceFormat_.clear();
    if (range) {
        // A start inside a frame would shift every later entry off its frames.
        sourceStart_ = WholeFrames(range->startBytes);
        const std::int64_t afterStartBytes =
            std::max<std::int64_t>(data.lengthBytes - sourceStart_, 0);
        sourceLength_ = WholeFrames(std::min(range->lengthBytes, afterStartBytes));
    } else {
        sourceStart_ = 0;
        sourceLength_ = data.lengthBytes;
    }
    SeekSource(0);
}

void PlaybackState::SeekSource(std::int64_t positionBytes) {
    if (converted_.IsOpen())
        converted_.Seek(positionBytes);
    else if (sourceLength_ > 0) // an empty region's start may lie past any offset a file has
        sourceFile_.Seek(sourceDataOffset_ + sourceStart_ + positionBytes);
    sourcePosition_ = positionBytes;
}

void PlaybackState::CloseSource() {
    converted_.Close();
    sourceFile_.Close();
}

std::int32_t PlaybackState::ReadSource(std::uint8_t* out, std::int32_t count) {
    return converted_.IsOpen() ? converted_.Read(out, count) : sourceFile_.Read(out, count);
}

void PlaybackState::ReportUnusable(const std::string& path, const std::string& reason) {
    if (reported_.insert(path).second)
        errors_ << "sonrel: cannot play " << path << ": " << reason << std::endl;
}

void PlaybackState::PassOver(const std::string& path, const std::string& reason) {
    ReportUnusable(path, reason);
    unplayable_[path] = sourceFile_.Stamp();
    OpenNothing();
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
        const std::int64_t remaining = sourceLength_ - sourcePosition_;
        if (remaining > space) {
            bytesRead_ = ReadSource(buffer_.data() + offset, space);
            sourcePosition_ += bytesRead_;
            if (bytesRead_ == space)
                return;
        } else {
            bytesRead_ =
                ReadSource(buffer_.data() + offset,
                           static_cast<std::int32_t>(std::max<std::int64_t>(remaining, 0)));
        }
        // The source has ended, or a short read ended it early; a partial frame is dropped.
        const auto framesBytes = static_cast<std::int32_t>(WholeFrames(bytesRead_));
        offset += framesBytes;
        if (framesBytes > 0)
            emptyEntries = 0;
        else if (sourceOpenedHere)
            ++emptyEntries;
        CloseSource();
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
    CloseSource();
    sourceFormat_.clear();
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
