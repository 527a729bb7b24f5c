#pragma once
// What a TEnhWaveOut holds: the blocks written and not yet released, oldest first, walked along
// the list the component links through each header's dwUser.

#include "audio/EnhWave.h"

#include <string>
#include <vector>

namespace sonrel::test {

inline std::vector<const WAVEHDR*> QueueOf(const TEnhWaveOut& wave) {
    std::vector<const WAVEHDR*> queue;
    for (const WAVEHDR* header = wave.Queue(); header != nullptr;
         header = reinterpret_cast<const WAVEHDR*>(header->dwUser))
        queue.push_back(header);
    return queue;
}

// The bytes of each block in the queue.
inline std::vector<std::string> QueuedBlocks(const TEnhWaveOut& wave) {
    std::vector<std::string> blocks;
    for (const WAVEHDR* header : QueueOf(wave))
        blocks.emplace_back(header->lpData, header->dwBufferLength);
    return blocks;
}

} // namespace sonrel::test
