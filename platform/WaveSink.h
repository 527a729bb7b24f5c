#pragma once
// Where an open wave output device sends its sound: the sound server in the product, memory in
// tests. Open runs on the thread that opens the device, Write on the device thread, Flush on the
// thread that resets it, Close on the thread that closes it.

#include "platform/WaveOut.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace sonrel {

class WaveSink {
public:
    virtual ~WaveSink() = default;
    // MMSYSERR_NOERROR, or the failure (WAVERR_BADFORMAT for a format it cannot play) and why.
    virtual MMRESULT Open(const WAVEFORMATEX& format, std::string& error) = 0;
    // Blocks until the output has taken every byte. Returns false if the output failed, or as
    // soon as it sees `cancelled` set (whoever sets it calls Flush next to wake this up).
    virtual bool Write(const char* data, std::size_t bytes, const std::atomic<bool>& cancelled) = 0;
    // Drops the sound the output still holds, so it falls silent at once, and wakes a Write.
    virtual void Flush() = 0;
    virtual void Close() = 0;
};

using WaveSinkFactory = std::function<std::unique_ptr<WaveSink>()>;

// The sink every later waveOutOpen uses (an empty factory means the sound server's); returns the
// factory it replaces.
WaveSinkFactory SetWaveSinkFactory(WaveSinkFactory factory);

// Installs a factory for the life of the guard, then puts the previous one back.
class ScopedWaveSinkFactory {
public:
    explicit ScopedWaveSinkFactory(WaveSinkFactory factory);
    ~ScopedWaveSinkFactory();
    ScopedWaveSinkFactory(const ScopedWaveSinkFactory&) = delete;
    ScopedWaveSinkFactory& operator=(const ScopedWaveSinkFactory&) = delete;

private:
    WaveSinkFactory previous_;
};

// Empty when a sink can play the format as PCM; otherwise why not ("unsupported sample format").
std::string PcmFormatProblem(const WAVEFORMATEX& format);

} // namespace sonrel
