#include "audio/EnhWave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonrel {
namespace {

constexpr UINT HeaderSize = sizeof(WAVEHDR);

DWORD DeviceVolume(int percent) {
    const double gain = std::pow(percent / 100.0, 3);
    const auto word = static_cast<DWORD>(std::lround(gain * 0xFFFF));
    return word | word << 16;
}

// The louder channel's, as a mixer's single slider shows a balance.
int VolumePercent(DWORD volume) {
    const DWORD word = std::max<DWORD>(volume & 0xFFFFu, volume >> 16 & 0xFFFFu);
    return static_cast<int>(std::lround(std::cbrt(word / 65535.0) * 100));
}

WAVEHDR* Next(const WAVEHDR* header) {
    return reinterpret_cast<WAVEHDR*>(header->dwUser);
}

THeaderHeap GlobalHeap() {
    return {[] { return new WAVEHDR{}; }, [](WAVEHDR* header) { delete header; }};
}

} // namespace

TEnhWaveOut::TEnhWaveOut() : TEnhWaveOut(GlobalHeap()) {}

TEnhWaveOut::TEnhWaveOut(THeaderHeap heap) : FHeap(std::move(heap)) {
    FWindow = AllocateHWnd([this](TMessage& message) { WndProc(message); });
}

TEnhWaveOut::~TEnhWaveOut() {
    Close();
    DeallocateHWnd(FWindow);
    // Blocks written while the device was not open are still ours; no device holds them.
    while (FQueue != nullptr) {
        WAVEHDR* header = FQueue;
        FQueue = Next(header);
        delete[] header->lpData;
        FHeap.Free(header);
    }
}

int TEnhWaveOut::QueuedBlockCount() const {
    int count = 0;
    for (const WAVEHDR* header = FQueue; header != nullptr; header = Next(header))
        ++count;
    return count;
}

void TEnhWaveOut::Open() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<std::uint16_t>(channels);
    format.nSamplesPerSec = static_cast<std::uint32_t>(samples);
    format.wBitsPerSample = static_cast<std::uint16_t>(SampleBits);
    format.nBlockAlign = static_cast<std::uint16_t>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    // Qualified, so that the call is to ours and not also to a system's function of that name.
    FOpened = sonrel::waveOutOpen(&FDeviceID, WAVE_MAPPER, &format, HandleValue(FWindow), 0,
                                  CALLBACK_WINDOW) == MMSYSERR_NOERROR;
    FOpenError = FOpened ? std::string() : waveOutOpenErrorText();
    FHeardDelay = {};
    if (FOpened)
        waveOutGetHeardDelay(FDeviceID, FHeardDelay);
    // Before the first block, so none plays louder than asked.
    if (FOpened && FVolume != 0xFFFFFFFFu)
        waveOutSetVolume(FDeviceID, FVolume);
}

int TEnhWaveOut::Volume() const {
    return VolumePercent(FVolume);
}

bool TEnhWaveOut::SetVolume(int percent) {
    if (percent < 0 || percent > MaxVolume)
        return false;
    const DWORD volume = DeviceVolume(percent);
    if (FOpened && waveOutSetVolume(FDeviceID, volume) != MMSYSERR_NOERROR)
        return false;
    VolumeChanged(volume);
    return true;
}

void TEnhWaveOut::VolumeChanged(DWORD volume) {
    const int before = Volume();
    FVolume = volume;
    if (Volume() != before)
        Fire(OnVolumeChange);
}

void TEnhWaveOut::Write(const void* data, std::int32_t size) {
    WAVEHDR* header = FHeap.Allocate();
    header->dwBufferLength = static_cast<std::uint32_t>(size);
    header->dwFlags = 0;
    header->dwUser = 0;
    try {
        header->lpData = new char[static_cast<std::size_t>(size)];
    } catch (...) {
        FHeap.Free(header);
        throw;
    }
    std::memcpy(header->lpData, data, static_cast<std::size_t>(size));

    if (FQueue == nullptr) {
        FQueue = header;
    } else {
        WAVEHDR* tail = FQueue;
        while (Next(tail) != nullptr)
            tail = Next(tail);
        tail->dwUser = reinterpret_cast<std::uintptr_t>(header);
    }
    waveOutPrepareHeader(FDeviceID, header, HeaderSize);
    waveOutWrite(FDeviceID, header, HeaderSize);
    FPlaying = FQueue != nullptr;
}

void TEnhWaveOut::Stop() {
    if (FPlaying) {
        waveOutReset(FDeviceID);
        FPlaying = false;
    }
}

void TEnhWaveOut::Close() {
    Stop();
    if (FOpened) {
        // A block the device will not give up is not freed, and then the device stays open.
        while (FQueue != nullptr && ReleaseHeader(FQueue)) {
        }
        if (waveOutClose(FDeviceID) == MMSYSERR_NOERROR)
            FOpened = false;
    }
    if (!FOpened)
        SetOutputLost(false);
}

void TEnhWaveOut::SetStreamName(const std::string& name) {
    if (FOpened)
        waveOutSetStreamName(FDeviceID, name);
}

bool TEnhWaveOut::ReleaseHeader(WAVEHDR* header) {
    WAVEHDR* previous = nullptr;
    WAVEHDR* current = header == nullptr ? nullptr : FQueue;
    while (current != nullptr && current != header) {
        previous = current;
        current = Next(current);
    }
    if (current != nullptr) {
        // Freeing a block the device still plays would hand it freed memory.
        if (waveOutUnprepareHeader(FDeviceID, header, HeaderSize) == WAVERR_STILLPLAYING)
            return false;
        if (previous == nullptr)
            FQueue = Next(header);
        else
            previous->dwUser = header->dwUser;
        delete[] header->lpData;
        FHeap.Free(header);
    }
    FPlaying = FQueue != nullptr;
    return true;
}

// Where handles are never reused, a notification from an earlier opening of the device is told
// apart even when the block it names was freed by Close and its address handed out again; where
// the system reuses them, the device's refusal to unprepare a queued block still keeps it.
bool TEnhWaveOut::FromCurrentDevice(const TMessage& message) const {
    return FOpened && message.WParam == HandleValue(FDeviceID);
}

void TEnhWaveOut::Fire(const TNotifyEvent& event) {
    if (event)
        event(this);
}

void TEnhWaveOut::SetOutputLost(bool lost) {
    if (FOutputLost == lost)
        return;
    FOutputLost = lost;
    Fire(OnOutputChange);
}

void TEnhWaveOut::WndProc(TMessage& message) {
    switch (message.Msg) {
    case MM_WOM_OPEN:
        Fire(OnOpen);
        break;
    case MM_WOM_DONE:
        ReleaseHeader(FromCurrentDevice(message) ? reinterpret_cast<WAVEHDR*>(message.LParam)
                                                 : nullptr);
        Fire(OnDone);
        break;
    case MM_WOM_CLOSE:
        Fire(OnClose);
        break;
    case MM_WOM_OUTPUT_LOST:
    case MM_WOM_OUTPUT_BACK:
        if (FromCurrentDevice(message))
            SetOutputLost(message.Msg == MM_WOM_OUTPUT_LOST);
        break;
    case MM_WOM_VOLUME:
        if (DWORD volume = 0;
            FromCurrentDevice(message) && waveOutGetVolume(FDeviceID, &volume) == MMSYSERR_NOERROR)
            VolumeChanged(volume);
        break;
    default:
        message.Result = DefWindowProc(FWindow, message.Msg, message.WParam, message.LParam);
        return;
    }
    message.Result = 0;
}

} // namespace sonrel
