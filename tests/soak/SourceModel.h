#pragma once
// A reference model of what the player streams, written from the file formats and the playback
// rules alone (no code of the reader or of the file layer), so the soak test and the fuzz targets
// can hold the real code against it: text by the line and number rules, the sample bytes that a WAV
// file or a region yields, and the blocks of a playlist played round and round.

#include "player/Playlist.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace sonrel::test::model {

inline constexpr std::size_t BlockBytes = 176400;
inline constexpr std::size_t SeekStepBytes = 5 * BlockBytes;
inline constexpr std::size_t FrameBytes = 4;
inline constexpr std::size_t CanonicalHeaderBytes = 44;

// A 32-bit integer: a sign and decimal digits, or '$' and hex digits taken as a 32-bit pattern;
// anything else, out of range included, is 0.
inline std::int32_t Number(std::string_view token) {
    if (token.empty())
        return 0;
    if (token.front() == '$') {
        token.remove_prefix(1);
        if (token.empty())
            return 0;
        std::uint64_t value = 0;
        for (char c : token) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return 0;
            value = value * 16 + static_cast<std::uint64_t>(digit);
            if (value > 0xFFFFFFFFu)
                return 0;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    const bool negative = token.front() == '-';
    if (negative || token.front() == '+')
        token.remove_prefix(1);
    if (token.empty())
        return 0;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        if (value > limit)
            return 0;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// A region number: a sign and decimal digits, or '$' and hex digits taken as a 64-bit pattern;
// other text is 0, and a number past 64 bits has no value.
inline std::optional<std::int64_t> RegionNumber(std::string_view token) {
    const bool hex = !token.empty() && token.front() == '$';
    const bool negative = !token.empty() && token.front() == '-';
    if (hex || negative || (!token.empty() && token.front() == '+'))
        token.remove_prefix(1);
    if (token.empty())
        return 0;
    std::uint64_t value = 0;
    bool past64Bits = false; // a malformed digit after it still makes the text 0
    const unsigned base = hex ? 16 : 10;
    for (char c : token) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return 0;
        if (value > (~std::uint64_t{0} - static_cast<unsigned>(digit)) / base)
            past64Bits = true;
        value = value * base + static_cast<unsigned>(digit);
    }
    if (past64Bits)
        return std::nullopt;
    if (hex)
        return static_cast<std::int64_t>(value);
    const std::uint64_t limit = (std::uint64_t{1} << 63) - (negative ? 0 : 1);
    if (value > limit)
        return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// A text file's bytes read by the line rules: CR or LF ends a line, an LF right after a CR belongs
// to the same line end, and byte 26 ends the text.
class Text {
public:
    explicit Text(const std::string& bytes) : text_(bytes.substr(0, bytes.find('\x1a'))) {}

    std::string ReadLine() {
        std::size_t end = text_.find_first_of("\r\n", pos_);
        if (end == std::string::npos)
            end = text_.size();
        std::string line = text_.substr(pos_, end - pos_);
        pos_ = end;
        return line;
    }
    void SkipLine() {
        ReadLine();
        if (At('\r')) {
            ++pos_;
            if (At('\n'))
                ++pos_;
        } else if (At('\n')) {
            ++pos_;
        }
    }
    std::int32_t ReadInteger() { return Number(ReadToken()); }
    // What a number is read from: after the bytes of 32 and below, up to 32 bytes above 32.
    std::string_view ReadToken() {
        while (pos_ < text_.size() && Byte(pos_) <= 32)
            ++pos_;
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && pos_ - begin < 32 && Byte(pos_) > 32)
            ++pos_;
        return std::string_view(text_).substr(begin, pos_ - begin);
    }
    bool Eof() const { return pos_ >= text_.size(); }

    // Every line, as a list-file load meets them.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        while (!Eof()) {
            lines.push_back(ReadLine());
            SkipLine();
        }
        return lines;
    }

private:
    unsigned Byte(std::size_t at) const { return static_cast<unsigned char>(text_[at]); }
    bool At(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    std::string text_;
    std::size_t pos_ = 0;
};

// Fields of either byte order: a RIFX file's are big-endian.
inline std::uint32_t U32At(const std::string& bytes, std::size_t at, bool bigEndian = false) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]))
                 << (8 * (bigEndian ? 3 - i : i));
    return value;
}

inline std::uint16_t U16At(const std::string& bytes, std::size_t at, bool bigEndian = false) {
    const unsigned first = static_cast<unsigned char>(bytes[at]);
    const unsigned second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<std::uint16_t>(bigEndian ? first << 8 | second : first | second << 8);
}

inline std::uint32_t Le32At(const std::string& bytes, std::size_t at) {
    return U32At(bytes, at);
}

inline std::uint16_t Le16At(const std::string& bytes, std::size_t at) {
    return U16At(bytes, at);
}

inline std::uint64_t Le64At(const std::string& bytes, std::size_t at) {
    return Le32At(bytes, at) | std::uint64_t{Le32At(bytes, at + 4)} << 32;
}

struct SampleRange {
    std::size_t offsetBytes = 0; // from the start of the file
    std::size_t lengthBytes = 0; // whole frames the file holds
};

// The format chunk's fields, as far as they decide how the samples are read.
struct Format {
    bool complete = false; // 16 bytes at least, and 40 for an extensible one
    unsigned tag = 0;      // an extensible chunk's sub-format
    unsigned channels = 0;
    std::uint32_t rate = 0;
    unsigned blockAlign = 0;
    unsigned bits = 0;
};

struct Layout {
    bool riff = false; // a RIFF, RIFX or RF64 WAVE file with a data chunk
    bool bigEndian = false;
    bool unplayable = false; // more chunks before the data than a scan reads, or no WAV at all
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0; // ~0 to the end of the file
    bool hasFormat = false;      // a format chunk before the data chunk
    Format format;
};

inline constexpr int MaxChunksBeforeData = 1024;

// What a writer leaves as a chunk: a tag of ASCII letters, digits and blanks, and a body that the
// file holds.
inline bool ChunkAt(const std::string& file, std::uint64_t at, bool bigEndian) {
    if (at + 8 > file.size())
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = file[at + i];
        if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
              (c >= 'a' && c <= 'z')))
            return false;
    }
    return at + 8 + U32At(file, at + 4, bigEndian) <= file.size();
}

// The chunks of a RIFF, RIFX or RF64 WAVE file up to its data chunk. A data size of 0 is an
// unfinished recording's, running to the end, unless a chunk follows it or the RIFF size (RF64's
// in ds64) is the file's own: then it is a finished file of no samples. A file with neither a
// layout nor a canonical header's 44 bytes is none.
inline Layout ReadLayout(const std::string& file) {
    constexpr std::uint64_t ToTheEnd = ~std::uint64_t{0};
    Layout layout;
    const std::size_t size = file.size();
    layout.unplayable = size < CanonicalHeaderBytes;
    if (size < 12 ||
        (file.compare(0, 4, "RIFF") != 0 && file.compare(0, 4, "RF64") != 0 &&
         file.compare(0, 4, "RIFX") != 0) ||
        file.compare(8, 4, "WAVE") != 0)
        return layout;
    const bool big = file.compare(0, 4, "RIFX") == 0;
    layout.bigEndian = big;
    layout.hasFormat = big;
    std::uint64_t riffBytes = U32At(file, 4, big);
    std::uint64_t ds64Bytes = 0;
    int chunks = 0;
    for (std::uint64_t chunk = 12; chunk + 8 <= size;) {
        const std::uint32_t chunkBytes = U32At(file, chunk + 4, big);
        const std::string body = file.substr(chunk + 8, std::min<std::uint64_t>(chunkBytes, 40));
        if (file.compare(chunk, 4, "data") == 0) {
            layout.riff = true;
            layout.unplayable = false;
            layout.dataOffset = chunk + 8;
            layout.dataBytes = chunkBytes == 0xFFFFFFFFu ? ToTheEnd : chunkBytes;
            if (chunkBytes == 0xFFFFFFFFu && ds64Bytes != 0 && ds64Bytes < (ToTheEnd >> 1))
                layout.dataBytes = ds64Bytes;
            if (chunkBytes == 0 && riffBytes + 8 != size && !ChunkAt(file, chunk + 8, big))
                layout.dataBytes = ToTheEnd;
            return layout;
        }
        if (++chunks > MaxChunksBeforeData) {
            layout.unplayable = true;
            return layout;
        }
        if (file.compare(chunk, 4, "ds64") == 0 && body.size() >= 28) {
            riffBytes = Le64At(body, 0);
            ds64Bytes = Le64At(body, 8);
        }
        if (file.compare(chunk, 4, "fmt ") == 0) {
            layout.hasFormat = true;
            Format& f = layout.format;
            f = {};
            if (body.size() >= 16) {
                f = {true,
                     U16At(body, 0, big),
                     U16At(body, 2, big),
                     U32At(body, 4, big),
                     U16At(body, 12, big),
                     U16At(body, 14, big)};
                if (f.tag == 0xFFFE) {
                    f.complete = body.size() >= 40;
                    f.tag = f.complete ? U16At(body, 24, big) : 0;
                }
            }
        }
        chunk += 8 + std::uint64_t{chunkBytes} + (chunkBytes & 1u);
    }
    return layout;
}

// A file the player converts: a format chunk that says anything but 44,100 Hz 16-bit stereo PCM,
// or a big-endian file.
inline bool Converted(const std::string& file) {
    const Layout layout = ReadLayout(file);
    const Format& f = layout.format;
    return layout.riff && layout.hasFormat &&
           !(!layout.bigEndian && f.complete && f.tag == 1 && f.channels == 2 && f.rate == 44100 &&
             f.bits == 16 && f.blockAlign == 4);
}

// Whole-file entries take the length a headerless file gives at bytes 40 to 43; a region never
// looks at a header, so only the file's own end bounds it there.
enum class SampleUse { WholeFile, Region };

// Where a WAV file's samples are: its data chunk (to the end of the file when the size reads
// 0xFFFFFFFF, or 0 as an unfinished recording leaves it), else from byte 44 on: for a whole file as
// far as bytes 40 to 43 say, unsigned; for a region to the end. Cut to what the file holds, in
// whole frames; none in a file that cannot be played.
inline SampleRange WaveSamples(const std::string& file, SampleUse use) {
    constexpr std::uint64_t ToTheEnd = ~std::uint64_t{0};
    const std::size_t size = file.size();
    std::uint64_t offset = CanonicalHeaderBytes;
    std::uint64_t length = ToTheEnd;
    if (use == SampleUse::WholeFile && size >= CanonicalHeaderBytes)
        length = Le32At(file, 40);
    const Layout layout = ReadLayout(file);
    if (layout.unplayable)
        return {};
    if (layout.riff) {
        offset = layout.dataOffset;
        length = layout.dataBytes;
    }
    const std::uint64_t held = size > offset ? size - offset : 0;
    length = std::min(length, held);
    return {static_cast<std::size_t>(offset),
            static_cast<std::size_t>(length - length % FrameBytes)};
}

// The output of the conversions that need no resampling or dither: 16-bit or 8-bit PCM at
// 44,100 Hz, mono (to both channels) or stereo; frames [first, first + count) of the file's.
inline std::string ExactConversion(const std::string& file, std::uint64_t first,
                                   std::uint64_t count) {
    const Layout layout = ReadLayout(file);
    const unsigned frameBytes = layout.format.channels * layout.format.bits / 8;
    const std::uint64_t held =
        std::min<std::uint64_t>(layout.dataBytes, file.size() - layout.dataOffset) / frameBytes;
    first = std::min(first, held);
    count = std::min(count, held - first);
    std::string out;
    for (std::uint64_t frame = first; frame < first + count; ++frame) {
        for (unsigned c = 0; c < 2; ++c) {
            const std::size_t at = layout.dataOffset + frame * frameBytes +
                                   (layout.format.channels == 1 ? 0 : c) * layout.format.bits / 8;
            const auto sample =
                layout.format.bits == 8
                    ? static_cast<std::uint16_t>((static_cast<unsigned char>(file[at]) - 128) * 256)
                    : Le16At(file, at);
            out += static_cast<char>(sample & 0xFF);
            out += static_cast<char>(sample >> 8);
        }
    }
    return out;
}

inline std::uint64_t FileFrameBytes(const std::string& file) {
    const Format& f = ReadLayout(file).format;
    return f.channels * f.bits / 8;
}

inline std::string WaveYield(const std::string& file) {
    if (Converted(file))
        return ExactConversion(file, 0, ~std::uint64_t{0} >> 1);
    const SampleRange samples = WaveSamples(file, SampleUse::WholeFile);
    return file.substr(std::min(samples.offsetBytes, file.size()), samples.lengthBytes);
}

struct Region {
    std::string wavePath;
    std::optional<std::int64_t> startBytes = 0; // none: too large
    std::optional<std::int64_t> lengthBytes = 0;
};

inline Region ParseRegion(const std::string& file) {
    Text text(file);
    Region region;
    region.wavePath = text.ReadLine();
    text.SkipLine();
    region.startBytes = RegionNumber(text.ReadToken());
    text.SkipLine();
    region.lengthBytes = RegionNumber(text.ReadToken());
    return region;
}

inline bool Usable(const Region& region) {
    return !region.wavePath.empty() && region.startBytes && region.lengthBytes &&
           *region.startBytes >= 0 && *region.lengthBytes >= 0;
}

// waveFile: the bytes of the file a usable region names.
inline std::string RegionYield(const Region& region, const std::string& waveFile) {
    if (Converted(waveFile)) {
        const std::uint64_t frameBytes = FileFrameBytes(waveFile);
        return ExactConversion(waveFile,
                               static_cast<std::uint64_t>(*region.startBytes) / frameBytes,
                               static_cast<std::uint64_t>(*region.lengthBytes) / frameBytes);
    }
    const SampleRange samples = WaveSamples(waveFile, SampleUse::Region);
    const std::size_t start = static_cast<std::size_t>(*region.startBytes) -
                              static_cast<std::size_t>(*region.startBytes) % FrameBytes;
    if (start >= samples.lengthBytes)
        return {};
    std::size_t length =
        std::min(static_cast<std::size_t>(*region.lengthBytes), samples.lengthBytes - start);
    length -= length % FrameBytes;
    return waveFile.substr(samples.offsetBytes + start, length);
}

// A regular file's bytes, or none (missing, a folder, unreadable).
inline std::shared_ptr<const std::string> ReadFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(info.st_size), '\0');
    in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    bytes->resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

using FileReader = std::function<std::shared_ptr<const std::string>(const std::string& path)>;

// Reads each file once, for files whose bytes do not change while it is in use (a file may come
// and go, but always with the same bytes): playing a few files round and round opens them many
// thousand times.
class FileCache {
public:
    std::shared_ptr<const std::string> Read(const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return nullptr;
        std::shared_ptr<const std::string>& bytes = kept_[path];
        if (!bytes)
            bytes = ReadFile(path);
        return bytes;
    }

private:
    std::map<std::string, std::shared_ptr<const std::string>> kept_;
};

// A region's relative path names a file beside the region file first, else in the current folder.
inline std::string ResolveBesideHolder(const std::string& path, const std::string& holder) {
    if (path.empty() || path.front() == '/')
        return path;
    std::error_code error;
    const std::filesystem::path beside = std::filesystem::path(holder).parent_path() / path;
    return std::filesystem::exists(beside, error) ? beside.string() : path;
}

// The files a list file's lines name, in order: a relative line beside the list file if anything
// is there, else in the current folder; lines that name no regular file give none.
inline std::vector<std::string> ListFileEntries(const std::string& listPath) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    const std::shared_ptr<const std::string> list = ReadFile(listPath);
    if (!list)
        return files;
    for (const std::string& line : Text(*list).Lines()) {
        std::error_code error;
        fs::path file = line;
        if (!line.empty() && line.front() != '/') {
            file = fs::path(listPath).parent_path() / line;
            if (!fs::exists(file, error))
                file = fs::current_path() / line;
        }
        if (!line.empty() && fs::is_regular_file(file, error))
            files.push_back(file.string());
    }
    return files;
}

inline std::string RegionFileYield(const std::string& regionPath,
                                   const FileReader& read = ReadFile) {
    const std::shared_ptr<const std::string> file = read(regionPath);
    if (!file)
        return {};
    const Region region = ParseRegion(*file);
    if (!Usable(region))
        return {};
    const std::shared_ptr<const std::string> wave =
        read(ResolveBesideHolder(region.wavePath, regionPath));
    return wave ? RegionYield(region, *wave) : std::string();
}

enum class EntryKind { Wave, Region, Other };

// By the extension: from the last dot, unless a '/', '\' or ':' follows it; letters in any case.
inline EntryKind KindOf(const std::string& entry) {
    const std::size_t dot = entry.rfind('.');
    if (dot == std::string::npos || entry.find_first_of("/\\:", dot) != std::string::npos)
        return EntryKind::Other;
    std::string extension = entry.substr(dot);
    for (char& c : extension) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    if (extension == ".WAV")
        return EntryKind::Wave;
    if (extension == ".REG")
        return EntryKind::Region;
    return EntryKind::Other;
}

// What an entry yields when the reader moves on to it: a WAV, a region, or nothing.
inline std::string EntryYield(const std::string& entry, const FileReader& read = ReadFile) {
    switch (KindOf(entry)) {
    case EntryKind::Wave: {
        const std::shared_ptr<const std::string> file = read(entry);
        return file ? WaveYield(*file) : std::string();
    }
    case EntryKind::Region:
        return RegionFileYield(entry, read);
    case EntryKind::Other:
        break;
    }
    return {};
}

// What the first entry yields at Play, which reads anything but a WAV as a region.
inline std::string FirstEntryYield(const std::string& entry, const FileReader& read = ReadFile) {
    if (KindOf(entry) == EntryKind::Wave)
        return EntryYield(entry, read);
    return RegionFileYield(entry, read);
}

// The blocks a playlist streams from Play on: each entry's yield in turn, round and round;
// entries that yield nothing are passed over, and when a whole pass yields nothing the rest of
// the block is silence. Seeks move within the entry being read.
class PlaybackModel {
public:
    explicit PlaybackModel(const Playlist& playlist) : playlist_(playlist) {}
    PlaybackModel(const PlaybackModel&) = delete;
    PlaybackModel& operator=(const PlaybackModel&) = delete;

    void Play() {
        index_ = 0;
        source_ = FirstEntryYield(playlist_.Entry(0), read_);
        position_ = 0;
    }

    std::string Fill() {
        std::string block;
        block.reserve(BlockBytes);
        bool openedHere = false;
        int emptyInARow = 0;
        for (;;) {
            const std::size_t space = BlockBytes - block.size();
            const std::size_t left = source_.size() - position_;
            if (left > space) {
                block.append(source_, position_, space);
                position_ += space;
                return block;
            }
            block.append(source_, position_, left);
            position_ = source_.size();
            if (left > 0)
                emptyInARow = 0;
            else if (openedHere)
                ++emptyInARow;
            const int count = playlist_.Count();
            if (count == 0 || emptyInARow >= count) {
                block.resize(BlockBytes, '\0');
                return block;
            }
            index_ = static_cast<std::int16_t>(static_cast<std::int16_t>(index_ + 1) % count);
            source_ = EntryYield(playlist_.Entry(index_), read_);
            position_ = 0;
            openedHere = true;
        }
    }

    void Stop() {
        index_ = -1;
        source_.clear();
        position_ = 0;
    }

    void SeekBack() {
        if (position_ > SeekStepBytes)
            position_ -= SeekStepBytes;
    }
    void SeekForward() {
        if (source_.size() - position_ > SeekStepBytes)
            position_ += SeekStepBytes;
    }
    // The entry at `removed` has been deleted from the playlist.
    void Removed(int removed) {
        if (removed < index_)
            --index_;
    }

    std::int16_t Index() const { return index_; }
    std::size_t SourceBytes() const { return source_.size(); }
    std::size_t PositionBytes() const { return position_; }

private:
    const Playlist& playlist_;
    FileCache files_;
    FileReader read_ = [this](const std::string& path) { return files_.Read(path); };
    std::int16_t index_ = -1;
    std::string source_;
    std::size_t position_ = 0;
};

} // namespace sonrel::test::model
