#pragma once
// The transport: play and stop, the refill when the device hands a block back, the five-second
// seeks and the stop when the window closes. The window's handlers call these one to one.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sonrel {

class PlaybackState;
class Playlist;
class StatusDisplay;
class TEnhWaveOut;

// Percent of a source read, 0..100; sources under 100 bytes are measured exactly, not by
// hundredths, and lengths of 0 or less read 0.
int ProgressPercent(std::int64_t positionBytes, std::int64_t lengthBytes);

// A point of the sound: the entry (its index and text) and how far into it.
struct HeardPoint {
    std::int16_t index = -1; // -1: nothing is being heard
    std::string entry;
    std::int64_t positionBytes = 0;
    std::int64_t lengthBytes = 0;
    std::uint32_t seeks = 0; // the seeks that had been made when these bytes were read
};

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

    // What is being heard, up to two blocks behind what is being read, and the device's heard
    // delay more: HeardAt is the point playedBytes into the oldest block not yet heard through.
    // Heard() finds the block and the point from the time each block began to play and the delay.
    HeardPoint HeardAt(std::int64_t playedBytes) const;
    HeardPoint Heard() const;
    // While playing, makes the next fill read the entry being heard from positionBytes (cut to
    // whole frames, within the entry); nothing if the playlist no longer holds that entry there.
    void SeekHeard(std::int64_t positionBytes);

private:
    void Play();
    void Stop();
    void QueueBlock();
    void NameStream();
    void SeekBy(std::int64_t deltaBytes);
    HeardPoint PointAt(std::int16_t index, std::int64_t positionBytes,
                       std::int64_t lengthBytes) const;
    void BlockHandedBack();

    using Clock = std::chrono::steady_clock;
    // Where a queued block starts and where entries change inside it.
    struct EntryMark {
        std::int32_t offsetBytes; // into the block
        HeardPoint point;
    };
    struct QueuedBlock {
        std::vector<EntryMark> marks;               // the first at offset 0
        std::optional<Clock::time_point> startedAt; // when the device began to play it
    };
    static HeardPoint PointIn(const QueuedBlock& block, std::int64_t playedBytes);

    PlaybackState& state_;
    const Playlist& playlist_;
    StatusDisplay& display_;
    TEnhWaveOut& device_;
    std::string streamName_; // the last name the device was given in this playback
    // Oldest first: blocks handed back but still to be heard through (by an output that plays
    // them later), then those the device holds, of which the first is playing.
    std::deque<QueuedBlock> queued_;
    std::uint32_t seeks_ = 0;
};

} // namespace sonrel
