#pragma once
// The transport: play and stop, the refill when the device hands a block back, the five-second
// seeks and the stop when the window closes. The window's handlers call these one to one.

#include <cstdint>
#include <string>

namespace sonrel {

class PlaybackState;
class Playlist;
class StatusDisplay;
class TEnhWaveOut;

// Percent of a source read, 0..100; sources under 100 bytes are measured exactly, not by
// hundredths, and lengths of 0 or less read 0.
int ProgressPercent(std::int32_t positionBytes, std::int32_t lengthBytes);

class Transport {
public:
    Transport(PlaybackState& state, const Playlist& playlist, StatusDisplay& display,
              TEnhWaveOut& device);
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Plays from the first entry when idle (nothing when the playlist is empty), stops when
    // playing. Throws std::runtime_error, and stays idle, when the device cannot be opened.
    void PlayOrStop();
    // Play and Stop for callers that name the one they want: each does nothing when it is so.
    void StartPlaying();
    void StopPlaying();
    // While playing, when the device has handed back a block of this playback, shows the state
    // the last fill left, then refills and queues one block.
    void BlockDone();
    void SeekBack();    // five seconds back within the current source
    void SeekForward(); // five seconds on within the current source
    // Stops playback when the window closes; the status fields are left as they stand.
    void WindowClose();
    void ShowStatus();

private:
    void Play();
    void Stop();
    void QueueBlock();
    void NameStream();
    void SeekBy(std::int32_t deltaBytes);

    PlaybackState& state_;
    const Playlist& playlist_;
    StatusDisplay& display_;
    TEnhWaveOut& device_;
    std::string streamName_; // the last name the device was given in this playback
};

} // namespace sonrel
