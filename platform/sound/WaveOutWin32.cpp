// The Windows side of WaveOut.h: the system's wave output plays; what is ours is the reason an open
// failed, kept per thread, and a stream name the system has no call for.
#include "platform/sound/WaveOut.h"

#include "platform/files/Utf16.h"

namespace sonrel {
namespace {

thread_local MMRESULT lastOpenResult = MMSYSERR_NOERROR;

} // namespace

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    lastOpenResult = ::waveOutOpen(handle, deviceId, format, callback, instance, flags);
    return lastOpenResult;
}

// The system names the sound after the program; the entry being read is not shown.
MMRESULT waveOutSetStreamName(HWAVEOUT /*handle*/, const std::string& /*name*/) {
    return MMSYSERR_NOERROR;
}

// The system's output plays each block itself before it hands it back.
MMRESULT waveOutGetHeardDelay(HWAVEOUT /*handle*/, std::chrono::microseconds& delay) {
    delay = {};
    return MMSYSERR_NOERROR;
}

std::string waveOutOpenErrorText() {
    if (lastOpenResult == MMSYSERR_NOERROR)
        return {};
    wchar_t text[MAXERRORLENGTH] = {};
    if (::waveOutGetErrorTextW(lastOpenResult, text, MAXERRORLENGTH) != MMSYSERR_NOERROR)
        return "Error " + std::to_string(lastOpenResult);
    return Utf8(text);
}

} // namespace sonrel
