#pragma once
// Where an open wave output device sends its sound: the sound server in the product, memory in
// tests. One thread owns a sink, the device thread of the handle it serves, and makes every call
// but Wake, which any thread may make to end a wait early.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sonrel {

struct SinkFormat {
    std::uint16_t channels = 0;
    std::uint32_t framesPerSecond = 0;
    std::uint16_t bitsPerSample = 0;

    std::size_t FrameBytes() const { return std::size_t{channels} * bitsPerSample / 8; }
    std::uint64_t BytesPerSecond() const { return std::uint64_t{framesPerSecond} * FrameBytes(); }
};

struct SinkStatus {
    enum class Code {
        Ok,
        BadFormat,  // the output cannot play this format
        NoMemory,   // the output could not be set up
        OutputLost, // no sound server, or the connection or stream failed
    };
    Code code = Code::Ok;
    std::string reason; // for a user to read ("Connection refused")

    bool Ok() const { return code == Code::Ok; }
};

class WaveSink {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~WaveSink() = default;
    // Waits until the output is ready, `until` passes or Wake is called (a Wake made before the
    // call counts for nothing); a failed open leaves the sink closed. A sink may be opened again
    // after Close; positions then count from 0.
    virtual SinkStatus Open(const SinkFormat& format, Clock::time_point until) = 0;
    // Takes as many of the bytes as the output has room for now, maybe none, into `taken`.
    virtual SinkStatus Write(std::string_view bytes, std::size_t& taken) = 0;
    // Waits until the output has played `target` bytes of all taken since Open, has room for more
    // (if `forRoom`), or Wake is called; `played` says how many it has played. A played byte is
    // one heard, or, by an output that hands it on to be heard later, one handed on (HeardDelay).
    // An output that stops answering is OutputLost within seconds.
    virtual SinkStatus Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) = 0;
    // How long after it is played a byte is heard: zero, but for an output that hands bytes on to
    // a player of its own that delays them.
    virtual Clock::duration HeardDelay() const { return {}; }
    // Drops every byte not yet played, at once; they count as played from then on. Waits at most a
    // second on an output that does not answer, counted from the first question it left waiting.
    virtual void Flush() = 0;
    // Never waits on the output.
    virtual void Close() = 0;
    // What the user is told is playing, as bytes; kept from then on, over Close and Open too.
    virtual void SetStreamName(const std::string& name) = 0;
    // The one call from another thread: ends the wait under way, or else the next one, at once.
    virtual void Wake() = 0;
    // Where the output applies a volume of its own (the sound server's stream volume, which the
    // desktop's mixer shows), sets it and returns true; kept over Close and Open. `volume` is the
    // wave output's: left in the low word, right in the high one, 0xFFFF each at full. Elsewhere
    // false, and the device scales the samples itself.
    virtual bool SetVolume(std::uint32_t volume) = 0;
    // A volume someone else set on the output (the desktop's mixer) since the last call.
    virtual std::optional<std::uint32_t> TakeOutsideVolume() = 0;
};

using WaveSinkFactory = std::function<std::unique_ptr<WaveSink>()>;

// The sink every later waveOutOpen plays through; the program chooses it at start-up. Without
// one, opens fail. Returns the factory it replaces.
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

// Empty when a sink can play the format as integer PCM; otherwise why not, for a user to read.
std::string SinkFormatProblem(const SinkFormat& format);

} // namespace sonrel
