#pragma once
// An output that plays into memory, for tests: while a MemorySink lives, every waveOutOpen sends
// its sound here. It keeps every byte, and lets the test decide when each block has played.

#include "platform/WaveOut.h"
#include "platform/WaveSink.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sonrel {

class MemorySink {
public:
    enum class Pace {
        OnDemand, // a block plays to its end only when CompleteBlocks allows it
        RealTime, // a block takes as long as it would sound at the format's bytes per second
    };

    explicit MemorySink(Pace pace = Pace::OnDemand);
    ~MemorySink(); // puts back the sink that was in use before
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;

    // Every byte handed to the output so far, over all devices opened meanwhile; a block's bytes
    // are here as soon as the device starts playing it.
    std::string Bytes() const;
    std::size_t BlocksStarted() const;
    std::size_t BlocksFinished() const;
    // False if fewer than `count` blocks have started when the time is up.
    bool WaitForBlocksStarted(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // OnDemand: lets the next `count` blocks play to their end, now or when they start. A block
    // that a reset cuts short uses none of this allowance.
    void CompleteBlocks(std::size_t count = 1);

    // The format of every open asked for, refused ones included.
    std::vector<WAVEFORMATEX> Formats() const;
    // Later opens fail with this result and reason, as when no sound server can be reached.
    void RefuseOpens(MMRESULT result, std::string reason);

    // In order: "open", "write", "flush" (one per reset), "close", and whatever NoteCall adds, so
    // a test can see its own steps between the device's.
    std::vector<std::string> Calls() const;
    std::size_t CallCount(const std::string& call) const;
    void NoteCall(std::string call);

    struct State; // shared with the sinks the devices own, which may outlive this object

private:
    std::shared_ptr<State> state_;
    ScopedWaveSinkFactory installed_;
};

} // namespace sonrel
