#pragma once
// An output that takes whole frames only, fed blocks that need not end on one: the bytes of a frame
// split between blocks wait in `partial` and go out whole with the next block's first bytes.

#include "platform/sound/WaveSink.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace sonrel {

// Writes as much of `bytes` as `roomBytes` holds through write(frames, writtenBytes), which is
// given whole frames and may take fewer; `taken` counts the bytes now written or held in `partial`.
template <typename WriteFrames>
SinkStatus WriteWholeFrames(std::string_view bytes, std::size_t frameBytes, std::size_t roomBytes,
                            std::string& partial, std::size_t& taken, WriteFrames write) {
    taken = 0;
    if (!partial.empty()) {
        const std::size_t missing = std::min(frameBytes - partial.size(), bytes.size());
        if (partial.size() + missing == frameBytes) {
            if (roomBytes < frameBytes)
                return {};
            const std::string frame = partial + std::string(bytes.substr(0, missing));
            std::size_t written = 0;
            if (SinkStatus status = write(std::string_view(frame), written);
                !status.Ok() || written == 0)
                return status;
            partial.clear();
            roomBytes -= frameBytes;
        } else {
            partial.append(bytes.substr(0, missing));
        }
        bytes.remove_prefix(missing);
        taken = missing;
    }
    const std::size_t wholeBytes = bytes.size() / frameBytes * frameBytes;
    std::size_t written = 0;
    const SinkStatus status =
        write(bytes.substr(0, std::min(roomBytes / frameBytes * frameBytes, wholeBytes)), written);
    taken += written;
    if (status.Ok() && written == wholeBytes && written < bytes.size()) {
        partial.assign(bytes.substr(written));
        taken += partial.size();
    }
    return status;
}

} // namespace sonrel
