#pragma once
// Sound for a Snapcast server, which plays one stream on any number of rooms in step: raw
// 44,100 Hz 16-bit stereo into the pipe one of its sources reads, or into the TCP connection one
// of its sources listens on. Snapcast says nothing of what has been heard, so a byte counts as
// heard once the server has read it and its buffer, the delay it plays everything with, has
// passed since.

#include "platform/sound/WaveSink.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace sonrel {

// Snapcast's own default for its buffer.
inline constexpr std::chrono::milliseconds SnapcastDefaultBuffer{1000};

// `pipePath` is the server's FIFO; its reading paces the writes.
std::unique_ptr<WaveSink> MakeSnapcastPipeSink(std::string pipePath,
                                               std::chrono::milliseconds serverBuffer);
// A TCP source takes whatever comes, so the sink paces itself by its own clock.
std::unique_ptr<WaveSink> MakeSnapcastTcpSink(std::string host, std::uint16_t port,
                                              std::chrono::milliseconds serverBuffer);

} // namespace sonrel
