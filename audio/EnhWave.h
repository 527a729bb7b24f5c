#pragma once
// TEnhWaveOut: plays blocks of PCM bytes through the wave output device. Each Write queues a copy
// of the caller's bytes; the copy is freed when the device hands the block back.

#include "platform/sound/WaveOut.h"
#include "platform/window/MessageWindow.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sonrel {

using TNotifyEvent = std::function<void(void* sender)>;

// Where block headers come from and go back to; tests bring their own to choose the addresses.
struct THeaderHeap {
    std::function<WAVEHDR*()> Allocate;
    std::function<void(WAVEHDR*)> Free;
};

class TEnhWaveOut {
public:
    TEnhWaveOut();
    explicit TEnhWaveOut(THeaderHeap heap);
    ~TEnhWaveOut();
    TEnhWaveOut(const TEnhWaveOut&) = delete;
    TEnhWaveOut& operator=(const TEnhWaveOut&) = delete;

    std::int32_t channels = 1;
    std::int32_t samples = 8000;
    std::int32_t SampleBits = 8;
    TNotifyEvent OnOpen;
    TNotifyEvent OnDone;
    TNotifyEvent OnClose;
    // Fired when the sound output is lost while open, and when it is back or the device closed.
    TNotifyEvent OnOutputChange;
    // Fired when Volume changes: by SetVolume, or on the output itself (the desktop's mixer).
    TNotifyEvent OnVolumeChange;

    // The volume in percent on the desktop's own scale, where 50 is a gain of 0.125 (cubic, as
    // the sound server's mixer shows it); 100, the bytes as written, until set. Kept over Close
    // and Open. SetVolume refuses a value outside 0..100 (false), and one the device cannot
    // apply, keeping the volume it had.
    static constexpr int MaxVolume = 100;
    int Volume() const;
    bool SetVolume(int percent);

    HWAVEOUT DeviceID() const { return FDeviceID; }
    bool Opened() const { return FOpened; }
    // Why the last Open failed, in words a user can read; empty after one that worked.
    const std::string& OpenError() const { return FOpenError; }
    bool BlocksQueued() const { return FPlaying; }
    bool OutputLost() const { return FOutputLost; }
    const WAVEHDR* Queue() const { return FQueue; }
    int QueuedBlockCount() const; // blocks written and not yet released
    // How long after its done a block is heard, while open: zero but for an output that plays
    // what it is handed later (a Snapcast server, its buffer later).
    std::chrono::microseconds HeardDelay() const { return FHeardDelay; }
    HWND Window() const { return FWindow; }

    void Open();
    void Write(const void* data, std::int32_t size);
    void Stop();
    void Close();
    // Names the sound for the sound server's listing while open; returns at once.
    void SetStreamName(const std::string& name);

private:
    // Frees a queued block; false, freeing nothing, while the device still holds it.
    bool ReleaseHeader(WAVEHDR* header);
    void WndProc(TMessage& message);
    bool FromCurrentDevice(const TMessage& message) const;
    void Fire(const TNotifyEvent& event);
    void SetOutputLost(bool lost);
    void VolumeChanged(DWORD volume);

    THeaderHeap FHeap;

    HWND FWindow = 0;
    bool FOpened = false;
    std::string FOpenError;
    std::chrono::microseconds FHeardDelay{};
    bool FPlaying = false;
    bool FOutputLost = false;
    HWAVEOUT FDeviceID = 0;
    DWORD FVolume = 0xFFFFFFFFu; // the device's: left in the low word, right in the high one
    WAVEHDR* FQueue = nullptr;
};

} // namespace sonrel
