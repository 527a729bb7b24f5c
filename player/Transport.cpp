#include "player/Transport.h"

#include "audio/EnhWave.h"
#include "platform/files/Paths.h"
#include "platform/sound/WaveOut.h"
#include "player/PlaybackState.h"
#include "player/Playlist.h"
#include "player/StatusDisplay.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace sonrel {

namespace {

constexpr int FullPercent = 100;
constexpr int QueuedBlocksWhilePlaying = 2; // two seconds of sound wait in the device

} // namespace

int ProgressPercent(std::int32_t positionBytes, std::int32_t lengthBytes) {
    if (lengthBytes <= 0)
        return 0;
    const std::int64_t percent = lengthBytes < FullPercent
                                     ? std::int64_t{FullPercent} * positionBytes / lengthBytes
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
    state_.OpenEntry(0, EntryRule::Play);
    QueueBlock();
    ShowStatus();
    QueueBlock();
}

void Transport::Stop() {
    state_.playing_ = false;
    state_.sourceFile_.Close();
    device_.Stop();
    device_.Close();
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
    state_.FillBuffer(0);
    device_.Write(state_.Buffer().data(), BufferSize);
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
    ShowStatus();
    QueueBlock();
}

void Transport::SeekBack() {
    if (!state_.Playing() || state_.SourcePosition() <= SeekStep)
        return;
    SeekBy(-SeekStep);
}

void Transport::SeekForward() {
    if (!state_.Playing() || state_.SourceLength() - state_.SourcePosition() <= SeekStep)
        return;
    SeekBy(SeekStep);
}

void Transport::SeekBy(std::int32_t deltaBytes) {
    state_.SeekSource(state_.SourcePosition() + deltaBytes);
}

void Transport::WindowClose() {
    if (!state_.Playing())
        return;
    state_.playing_ = false;
    device_.Stop();
    state_.sourceFile_.Close();
    device_.Close();
}

void Transport::ShowStatus() {
    display_.SetProgress(ProgressPercent(state_.SourcePosition(), state_.SourceLength()));
    display_.SetEntryText(playlist_.Entry(state_.CurrentIndex()));
    display_.SetLengthText(std::to_string(state_.SourceLength()));
    display_.SetNumberText(std::to_string(state_.CurrentIndex() + 1));
    display_.SetCountText(std::to_string(playlist_.Count()));
}

} // namespace sonrel
