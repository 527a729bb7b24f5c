#pragma once
// A sound output for the soak test: the in-memory sink keeping only the blocks the test has not
// taken yet, so hours of sound fit in memory.

#include "platform/MemorySink.h"

#include <deque>
#include <string>

namespace sonrel::test {

class BlockSink {
public:
    // Lets the next block play to its end, now or when it starts.
    void CompleteBlock() { sink_.CompleteBlocks(1); }

    // The blocks that started playing since the last call, in the order they started.
    std::deque<std::string> TakeStarted() { return sink_.TakeStarted(); }

private:
    MemorySink sink_{MemorySink::Pace::OnDemand, MemorySink::Keep::UntilTaken};
};

} // namespace sonrel::test
