#pragma once
// An output that plays into memory, for tests: while a MemorySink lives, every waveOutOpen sends
// its sound here. Like a sound server that holds one block at a time, it takes a block only once
// the one before has played, and lets the test decide when each block has played.

#include "platform/sound/WaveOut.h"
#include "platform/sound/WaveSink.h"

#include <chrono>
#include <cstddef>
#include <deque>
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
    enum class Keep {
        AllBytes,   // Bytes() gives everything played
        UntilTaken, // only TakeStarted() gives the blocks, so hours of sound fit in memory
    };

    explicit MemorySink(Pace pace = Pace::OnDemand, Keep keep = Keep::AllBytes);
    ~MemorySink(); // puts back the sink that was in use before
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;

    // Every byte handed to the output so far, over all devices opened meanwhile; a block's bytes
    // are here as soon as the device starts playing it.
    std::string Bytes() const;
    // Keep::UntilTaken: the blocks that started playing since the last call, in order.
    std::deque<std::string> TakeStarted();
    std::size_t BlocksStarted() const;
    std::size_t BlocksFinished() const;
    // False if fewer than `count` blocks have started when the time is up.
    bool WaitForBlocksStarted(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // OnDemand: lets the next `count` blocks play to their end, now or when they start. A block
    // that a reset cuts short uses none of this allowance.
    void CompleteBlocks(std::size_t count = 1);

    // The format of every open that reached the output, refused ones included.
    std::vector<WAVEFORMATEX> Formats() const;
    // Later opens fail with this result and reason, as when no sound server can be reached;
    // MMSYSERR_NOERROR lets them succeed again.
    void RefuseOpens(MMRESULT result, std::string reason);
    // Every output open now fails from its next call on, as when the sound server dies.
    void LoseOutput(std::string reason);
    // Later opens say their blocks are heard this long after they have played, as an output that
    // hands them on to a player of its own does.
    void SetHeardDelay(std::chrono::microseconds delay);

    // In order: "open", "write", "flush" (one per reset), "close", and whatever NoteCall adds, so
    // a test can see its own steps between the device's.
    std::vector<std::string> Calls() const;
    // Every name the devices gave their sound, in order, as given.
    std::vector<std::string> StreamNames() const;
    std::size_t CallCount(const std::string& call) const;
    void NoteCall(std::string call);

    struct State; // shared with the sinks the devices own, which may outlive this object

private:
    std::shared_ptr<State> state_;
    ScopedWaveSinkFactory installed_;
};

} // namespace sonrel
