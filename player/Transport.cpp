#include "player/Transport.h"

#include "audio/EnhWave.h"
#include "platform/files/Paths.h"
#include "platform/sound/WaveOut.h"
#include "player/PlaybackState.h"
#include "player/Playlist.h"
#include "player/StatusDisplay.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace sonrel {

namespace {

constexpr int FullPercent = 100;
constexpr int QueuedBlocksWhilePlaying = 2; // two seconds of sound wait in the device

} // namespace

int ProgressPercent(std::int64_t positionBytes, std::int64_t lengthBytes) {
    if (lengthBytes <= 0)
        return 0;
    // Below 100 bytes the divisor lengthBytes / 100 would be 0, so the product is taken first.
    // Above that the step is rounded down and the result can pass 100: 396 bytes give a step of 3,
    // and position 396 gives 132, which the clamp brings back to 100.
    const std::int64_t percent = lengthBytes < FullPercent
                                     ? FullPercent * positionBytes / lengthBytes
                                     : positionBytes / (lengthBytes / FullPercent);
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, FullPercent));
}

Transport::Transport(PlaybackState& state, const Playlist& playlist, StatusDisplay& display,
                     TEnhWaveOut& device)
    : state_(state), playlist_(playlist), display_(display), device_(device) {}

void Transport::PlayOrStop() {
    if (state_.Playing())
        Stop();
    else
        Play();
}

void Transport::StartPlaying() {
    if (!state_.Playing())
        Play();
}

void Transport::StopPlaying() {
    if (state_.Playing())
        Stop();
}

void Transport::Play() {
    if (playlist_.Count() == 0)
        return;
    state_.playing_ = true;
    display_.SetPlayCaption("Stop");
    device_.Open();
    if (!device_.Opened()) {
        state_.playing_ = false;
        display_.SetPlayCaption("Play");
        device_.Close();
        state_.currentIndex_ = -1;
        throw std::runtime_error("Cannot open the sound device: " + device_.OpenError());
    }
    device_.Stop();
    streamName_.clear();
    queued_.clear();
    state_.OpenEntry(0, EntryRule::Play);
    QueueBlock();
    queued_.front().startedAt = Clock::now();
    ShowStatus();
    QueueBlock();
}

void Transport::Stop() {
    // Cleared first: a BlockDone that comes during the rest returns at once and queues nothing.
    state_.playing_ = false;
    state_.CloseSource();
    device_.Stop();
    device_.Close();
    queued_.clear();
    display_.SetPlayCaption("Play");
    display_.SetLengthText({});
    display_.SetNumberText({});
    display_.SetCountText({});
    display_.SetProgress(0);
    display_.SetEntryText({});
    state_.currentIndex_ = -1;
}

void Transport::QueueBlock() {
    NameStream();
    QueuedBlock block{
        {{0, PointAt(state_.CurrentIndex(), state_.SourcePosition(), state_.SourceLength())}},
        std::nullopt};
    state_.FillBuffer(0);
    for (const EntryChange& change : state_.EntryChanges()) {
        if (change.offsetBytes >= BufferSize)
            break; // where the next block starts
        // Of entries that gave no bytes and the one after them, only the last is heard.
        if (block.marks.back().offsetBytes == change.offsetBytes)
            block.marks.pop_back();
        block.marks.push_back({change.offsetBytes, PointAt(change.index, 0, change.lengthBytes)});
    }
    device_.Write(state_.Buffer().data(), BufferSize);
    queued_.push_back(std::move(block));
}

HeardPoint Transport::PointAt(std::int16_t index, std::int64_t positionBytes,
                              std::int64_t lengthBytes) const {
    // The seek count tells points queued before a seek from those queued after it.
    return {index, playlist_.Entry(index), positionBytes, lengthBytes, seeks_};
}

// After the entry the next block starts in, which is read up to two blocks before it is heard.
void Transport::NameStream() {
    const int index = state_.CurrentIndex();
    if (index < 0 || index >= playlist_.Count())
        return;
    std::string name = ExtractFileName(playlist_.Entry(index));
    if (name == streamName_)
        return;
    streamName_ = std::move(name);
    device_.SetStreamName(streamName_);
}

void Transport::BlockDone() {
    // A done left over from an earlier playback frees no block of this one, so it replaces none.
    if (!state_.Playing() || device_.QueuedBlockCount() >= QueuedBlocksWhilePlaying)
        return;
    BlockHandedBack();
    ShowStatus();
    QueueBlock();
}

// The next block begins to play as one is handed back; blocks heard through are forgotten.
void Transport::BlockHandedBack() {
    const Clock::time_point now = Clock::now();
    const auto next = std::find_if(queued_.begin(), queued_.end(),
                                   [](const QueuedBlock& block) { return !block.startedAt; });
    if (next != queued_.end())
        next->startedAt = now;
    const Clock::time_point heardNow = now - device_.HeardDelay();
    while (queued_.size() > 1 && queued_[1].startedAt && *queued_[1].startedAt <= heardNow)
        queued_.pop_front();
}

void Transport::SeekBack() {
    // The position tested is the reader's, not the one heard. A seek back therefore lands above 0,
    // and SeekForward's test likewise lands short of the end.
    if (!state_.Playing() || state_.SourcePosition() <= SeekStep)
        return;
    SeekBy(-SeekStep);
}

void Transport::SeekForward() {
    if (!state_.Playing() || state_.SourceLength() - state_.SourcePosition() <= SeekStep)
        return;
    SeekBy(SeekStep);
}

void Transport::SeekBy(std::int64_t deltaBytes) {
    state_.SeekSource(state_.SourcePosition() + deltaBytes);
    ++seeks_;
}

HeardPoint Transport::HeardAt(std::int64_t playedBytes) const {
    if (!state_.Playing() || queued_.empty())
        return {};
    return PointIn(queued_.front(), playedBytes);
}

HeardPoint Transport::PointIn(const QueuedBlock& block, std::int64_t playedBytes) {
    const std::vector<EntryMark>& marks = block.marks;
    playedBytes = std::clamp<std::int64_t>(playedBytes, 0, BufferSize);
    auto mark = std::prev(std::upper_bound(
        marks.begin(), marks.end(), playedBytes,
        [](std::int64_t bytes, const EntryMark& m) { return bytes < m.offsetBytes; }));
    HeardPoint point = mark->point;
    // A source that gave fewer bytes than it claimed is followed by silence, not by more of it.
    point.positionBytes = std::min(point.positionBytes + playedBytes - mark->offsetBytes,
                                   std::max(point.lengthBytes, point.positionBytes));
    return point;
}

HeardPoint Transport::Heard() const {
    if (!state_.Playing() || queued_.empty())
        return {};
    const Clock::time_point heardNow = Clock::now() - device_.HeardDelay();
    auto block = queued_.begin();
    for (auto later = std::next(block);
         later != queued_.end() && later->startedAt && *later->startedAt <= heardNow; ++later)
        block = later;
    // Before the first block is heard, what will be heard first.
    const auto played = std::chrono::duration_cast<std::chrono::microseconds>(
        heardNow - block->startedAt.value_or(heardNow));
    const std::int64_t frames = played.count() * (BufferSize / FrameSize) / 1'000'000;
    return PointIn(*block, frames * FrameSize);
}

void Transport::SeekHeard(std::int64_t positionBytes) {
    const HeardPoint heard = Heard();
    if (heard.index < 0 || heard.index >= playlist_.Count() ||
        playlist_.Entry(heard.index) != heard.entry)
        return;
    // The reader may have moved on to a later entry; the one heard is opened again, by Play's
    // rule, which opens every entry that can have been heard as it was opened then.
    if (state_.CurrentIndex() != heard.index)
        state_.OpenEntry(heard.index, EntryRule::Play);
    positionBytes = std::clamp<std::int64_t>(positionBytes, 0, state_.SourceLength());
    state_.SeekSource(
        static_cast<decltype(state_.SourcePosition())>(positionBytes - positionBytes % FrameSize));
    ++seeks_;
}

// Unlike Stop, leaves the display and CurrentIndex as they are.
void Transport::WindowClose() {
    if (!state_.Playing())
        return;
    state_.playing_ = false;
    device_.Stop();
    state_.CloseSource();
    device_.Close();
    queued_.clear();
}

void Transport::ShowStatus() {
    display_.SetProgress(ProgressPercent(state_.SourcePosition(), state_.SourceLength()));
    display_.SetEntryText(playlist_.Entry(state_.CurrentIndex()));
    display_.SetLengthText(std::to_string(state_.SourceLength()));
    display_.SetFormatText(state_.SourceFormat());
    display_.SetNumberText(std::to_string(state_.CurrentIndex() + 1));
    display_.SetCountText(std::to_string(playlist_.Count()));
}

} // namespace sonrel
