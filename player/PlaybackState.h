#pragma once
// The playback state and the source reader: what is being read, from where, and the one-second
// block it is read into. The transport drives it; the playlist editor adjusts CurrentIndex.

#include "platform/Files.h"

#include <array>
#include <cstdint>
#include <string>

namespace sonrel {

class Playlist;

inline constexpr std::int32_t BufferSize = 176400; // bytes: one second at 44,100 Hz, 16 bit, stereo
inline constexpr std::int32_t SeekStep = 5 * BufferSize; // bytes: five seconds
inline constexpr std::int32_t WaveHeaderSize = 44;       // bytes in a canonical WAV header
inline constexpr std::int32_t FrameSize = 4;             // bytes in one stereo 16-bit sample frame

// Upper-cases the ASCII letters a to z and leaves every other byte as it is.
std::string UpperStr(const std::string& text);

class PlaybackState {
public:
    explicit PlaybackState(const Playlist& playlist) : playlist_(playlist) {}
    PlaybackState(const PlaybackState&) = delete;
    PlaybackState& operator=(const PlaybackState&) = delete;

    bool Playing = false;
    std::int16_t CurrentIndex = -1; // entry being read, -1 when idle
    // The next byte read from SourceFile is SourceDataOffset + SourceStart + SourcePosition.
    std::int32_t SourceDataOffset = WaveHeaderSize; // where the WAV file's sample data begins
    std::int32_t SourceStart = 0;                   // bytes into the sample data
    std::int32_t SourceLength = 0;                  // bytes, whole frames
    std::int32_t SourcePosition = 0;                // bytes consumed: read or skipped by a seek
    std::int32_t BytesRead = 0;                     // delivered by the last read of sample bytes
    std::array<std::uint8_t, BufferSize> Buffer{};
    ByteFile SourceFile;
    std::array<std::uint8_t, WaveHeaderSize> WaveHeader{};
    std::string RegionWaveName;

    // Makes the sample data of the WAV file at path the current source.
    void OpenWaveSource(const std::string& path);
    // Makes the range of sample data that the region file at path names the current source.
    void OpenRegionSource(const std::string& path);
    // Fills Buffer from offset to its end, moving through the playlist as sources end. Entries
    // that give no bytes are passed over; when a whole pass gives none the rest is silence. A pass
    // shorter than a block is read once per fill and repeated, so tiny entries cost no more.
    void FillBuffer(std::int32_t offset);

private:
    // A fill that has read one whole pass over the playlist, from passOffset to offset, and stands
    // where that pass began, would read the same bytes again pass after pass: they are copied
    // instead, as many whole passes as fit. Returns the offset after them.
    std::int32_t RepeatPass(std::int32_t passOffset, std::int32_t offset);
    void OpenNothing();
    void MoveToNextEntry(int entryCount);

    const Playlist& playlist_;
};

} // namespace sonrel
