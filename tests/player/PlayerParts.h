#pragma once
// The transport over the real wave output component in the player's format, with the device's
// done events driving it as the window's do, and a status display that shows nothing: for tests
// that watch only what reaches the sound output.

#include "audio/EnhWave.h"
#include "player/PlaybackState.h"
#include "player/StatusDisplay.h"
#include "player/Transport.h"
#include "tests/support/VectorPlaylist.h"

namespace sonrel::test {

class SilentStatus : public StatusDisplay {
public:
    void SetPlayCaption(const std::string& /*caption*/) override {}
    void SetProgress(int /*percent*/) override {}
    void SetEntryText(const std::string& /*text*/) override {}
    void SetLengthText(const std::string& /*text*/) override {}
    void SetNumberText(const std::string& /*text*/) override {}
    void SetCountText(const std::string& /*text*/) override {}
};

// The player's output format, and done events that count themselves and then drive the transport
// as the window's handler does.
inline void DriveLikeTheWindow(TEnhWaveOut& device, Transport& transport, int& doneEvents) {
    device.channels = 2;
    device.samples = 44100;
    device.SampleBits = 16;
    device.OnDone = [&transport, &doneEvents](void*) {
        ++doneEvents;
        transport.BlockDone();
    };
}

struct PlayerParts {
    PlayerParts() { DriveLikeTheWindow(device, transport, doneEvents); }
    PlayerParts(const PlayerParts&) = delete;
    PlayerParts& operator=(const PlayerParts&) = delete;

    VectorPlaylist playlist;
    PlaybackState state{playlist};
    SilentStatus status;
    TEnhWaveOut device;
    Transport transport{state, playlist, status, device};
    int doneEvents = 0;
};

} // namespace sonrel::test
