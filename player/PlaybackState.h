#pragma once
// The playback state and the source reader: what is being read, from where, and the one-second
// block it is read into. The transport drives it; the playlist editor adjusts CurrentIndex.

#include "platform/files/Files.h"
#include "player/ConvertedSource.h"

#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sonrel {

class Playlist;

inline constexpr std::int32_t BufferSize = 176400; // bytes: one second at 44,100 Hz, 16 bit, stereo
inline constexpr std::int32_t SeekStep = 5 * BufferSize; // bytes: five seconds
inline constexpr std::int32_t WaveHeaderSize = 44;       // bytes in a canonical WAV header
inline constexpr std::int32_t FrameSize = 4;             // bytes in one stereo 16-bit sample frame

// Upper-cases the ASCII letters a to z and leaves every other byte as it is.
std::string UpperStr(const std::string& text);

// How an entry's extension picks its source: Play opens any entry but a ".WAV" as a region; the
// reader opens ".WAV" and ".REG" entries and passes over the rest.
enum class EntryRule { Play, Reader };

// Where a fill moved on to another entry: offsetBytes into Buffer, that entry's index and length;
// the entry is read from its start there.
struct EntryChange {
    std::int32_t offsetBytes;
    std::int16_t index;
    std::int64_t lengthBytes;
};

// The player's state. Everyone may read it; only the reader here and the transport change it, and
// the playlist's edits reach it through EntryRemoved and PlaylistCleared.
class PlaybackState {
public:
    // Entries that cannot be played for a reason worth knowing are named once each on errors.
    explicit PlaybackState(const Playlist& playlist, std::ostream& errors = std::cerr)
        : playlist_(playlist), errors_(errors) {}
    PlaybackState(const PlaybackState&) = delete;
    PlaybackState& operator=(const PlaybackState&) = delete;

    bool Playing() const { return playing_; }
    std::int16_t CurrentIndex() const { return currentIndex_; } // entry being read, -1 when idle
    // The next byte read from a source in the output format is SourceDataOffset + SourceStart +
    // SourcePosition of its file. A converted source counts its length and position in output
    // bytes, and its start in the file's own sample bytes.
    std::int64_t SourceDataOffset() const { return sourceDataOffset_; } // WAV sample data start
    std::int64_t SourceStart() const { return sourceStart_; }       // bytes into the sample data
    std::int64_t SourceLength() const { return sourceLength_; }     // bytes, whole frames
    std::int64_t SourcePosition() const { return sourcePosition_; } // read or skipped by a seek
    // A converted source's own format ("48000 Hz 24-bit mono"); empty for one in the output's.
    const std::string& SourceFormat() const { return sourceFormat_; }
    std::int32_t BytesRead() const { return bytesRead_; } // by the last read of sample bytes
    const std::array<std::uint8_t, BufferSize>& Buffer() const { return buffer_; }
    // Whoever writes into the block may: every fill writes all of it.
    std::array<std::uint8_t, BufferSize>& Buffer() { return buffer_; }
    const ByteFile& SourceFile() const { return sourceFile_; }
    const std::array<std::uint8_t, WaveHeaderSize>& WaveHeader() const { return waveHeader_; }
    const std::string& RegionWaveName() const { return regionWaveName_; }
    // The entries the last fill moved on to, in order. When a pass over the playlist is repeated
    // to fill the block, its changes are not: the pass's last entry stands until the repeats end.
    const std::vector<EntryChange>& EntryChanges() const { return entryChanges_; }

    // Makes entry index of the playlist the current source, opened by the rule given.
    void OpenEntry(std::int16_t index, EntryRule rule);
    // Makes the sample data of the WAV file at path the current source.
    void OpenWaveSource(const std::string& path);
    // Makes the range of sample data that the region file at path names the current source.
    void OpenRegionSource(const std::string& path);
    // Moves the current source to positionBytes into its range.
    void SeekSource(std::int64_t positionBytes);
    void CloseSource();
    // Fills Buffer from offset to its end, moving through the playlist as sources end. Entries
    // that give no bytes are passed over; when a whole pass gives none the rest is silence. A pass
    // shorter than a block is read once per fill and repeated, so tiny entries cost no more.
    void FillBuffer(std::int32_t offset);

    // The playlist lost entry index, which is not the one being read: CurrentIndex stays on it.
    void EntryRemoved(int index);
    // The playlist was emptied while idle.
    void PlaylistCleared() { currentIndex_ = -1; }

private:
    friend class Transport; // the other half of the player: starts and stops playback

    // A fill that has read one whole pass over the playlist, from passOffset to offset, and stands
    // where that pass began, would read the same bytes again pass after pass: they are copied
    // instead, as many whole passes as fit. Returns the offset after them.
    std::int32_t RepeatPass(std::int32_t passOffset, std::int32_t offset);
    void OpenNothing();
    // Opens the samples of the WAV file now open, all of them or the range given.
    void OpenSamples(const std::string& path, std::optional<SampleBytes> range);
    std::int32_t ReadSource(std::uint8_t* out, std::int32_t count);
    void ReportUnusable(const std::string& path, const std::string& reason);
    // Names the WAV file now open as one that cannot be played, and reads it no more until it
    // changes.
    void PassOver(const std::string& path, const std::string& reason);
    void MoveToNextEntry(int entryCount);

    const Playlist& playlist_;
    std::ostream& errors_;
    std::set<std::string> reported_;              // each unusable entry is named once
    std::map<std::string, FileStamp> unplayable_; // WAV files passed over, as they stood then
    bool playing_ = false;
    std::int16_t currentIndex_ = -1;
    std::int64_t sourceDataOffset_ = WaveHeaderSize;
    std::int64_t sourceStart_ = 0;
    std::int64_t sourceLength_ = 0;
    std::int64_t sourcePosition_ = 0;
    std::int32_t bytesRead_ = 0;
    std::array<std::uint8_t, BufferSize> buffer_{};
    ByteFile sourceFile_;
    ConvertedSource converted_; // open while the source is not in the output format
    std::string sourceFormat_;
    std::array<std::uint8_t, WaveHeaderSize> waveHeader_{};
    std::string regionWaveName_;
    std::vector<EntryChange> entryChanges_;
};

} // namespace sonrel
