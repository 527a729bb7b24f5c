#pragma once
// The wave output device: blocks written to an open handle play in order on a device thread, and
// each block comes back as an MM_WOM_DONE message posted to the callback window once it has been
// heard (or handed on, by an output that plays it later: waveOutGetHeardDelay), also when a reset
// returns it unplayed. A lost sound server is reconnected in the background; meanwhile blocks
// come back at the pace they would have played.

#include "platform/window/MessageWindow.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#ifdef _WIN32
// The system's own wave output (winmm): its types, constants and calls, and the few of ours below.
#include <mmsystem.h>

namespace sonrel {

using ::HWAVEOUT;
using ::MMRESULT;
using ::WAVEFORMATEX;
using ::WAVEHDR;
using ::waveOutClose;
using ::waveOutGetVolume;
using ::waveOutPrepareHeader;
using ::waveOutReset;
using ::waveOutSetVolume;
using ::waveOutUnprepareHeader;
using ::waveOutWrite;

// The system's, keeping its result for waveOutOpenErrorText.
MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);

#else
namespace sonrel {

using HWAVEOUT = std::uint32_t; // never reused within a process; 0 is no device
using DWORD = std::uint32_t;
using MMRESULT = std::uint32_t;

struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};

struct WAVEHDR {
    char* lpData;
    std::uint32_t dwBufferLength;
    std::uint32_t dwBytesRecorded;
    std::uintptr_t dwUser; // left to the application
    std::uint32_t dwFlags;
    std::uint32_t dwLoops;
    WAVEHDR* lpNext;
    std::uintptr_t reserved;
};

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr std::uint32_t CALLBACK_WINDOW = 0x00010000u;

inline constexpr UINT MM_WOM_OPEN = 0x3BB;
inline constexpr UINT MM_WOM_CLOSE = 0x3BC;
inline constexpr UINT MM_WOM_DONE = 0x3BD;

inline constexpr std::uint32_t WHDR_DONE = 0x00000001u;
inline constexpr std::uint32_t WHDR_PREPARED = 0x00000002u;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x00000010u;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

// MM_WOM_* messages carry the device handle as wParam; MM_WOM_DONE carries the WAVEHDR as lParam.
MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutReset(HWAVEOUT handle);
MMRESULT waveOutClose(HWAVEOUT handle);
// Left in the low word, right in the high one, each 0 (silent) to 0xFFFF (the bytes as written).
MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume);
MMRESULT waveOutGetVolume(HWAVEOUT handle, DWORD* volume);
#endif

// Ours, not the platform's: the sound output was lost, and it is back (wParam: the handle).
inline constexpr UINT MM_WOM_OUTPUT_LOST = 0x8000 + 0x3BE;
inline constexpr UINT MM_WOM_OUTPUT_BACK = 0x8000 + 0x3BF;
// Ours: the output's volume was changed outside the player, by the desktop's mixer (wParam: the
// handle); waveOutGetVolume reads the new one.
inline constexpr UINT MM_WOM_VOLUME = 0x8000 + 0x3C0;
// Ours, not the platform's: names what the device plays, for the sound server's listing; returns
// at once, the device takes the name on its own thread.
MMRESULT waveOutSetStreamName(HWAVEOUT handle, const std::string& name);
// Ours, not the platform's: how long after its MM_WOM_DONE a block is heard. Zero but for an output
// that hands blocks on to a player of its own (a Snapcast server plays them its buffer later).
MMRESULT waveOutGetHeardDelay(HWAVEOUT handle, std::chrono::microseconds& delay);
// Why the last waveOutOpen on this thread failed, in words a user can read ("Connection refused").
std::string waveOutOpenErrorText();

} // namespace sonrel
