#pragma once
// Sound for a Snapcast server, which plays one stream on any number of rooms in step: raw
// 44,100 Hz 16-bit stereo into the pipe one of its sources reads, or into the TCP connection one
// of its sources listens on. A byte is played, as far as the sink can tell, once the server has
// read it, so the server is kept fed whatever its buffer; the rooms hear it that buffer later,
// the delay the server plays everything with, which the sink reports as its heard delay.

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
class HostLookup;

// Sinks for a TCP source, which takes whatever comes, so each paces itself by its own clock. The
// host's name is looked up once, when the factory is made, and again only after a connection
// failed, on a thread of its own: no open waits on the resolver beyond its own time limit.
class SnapcastTcpSinkFactory {
public:
    SnapcastTcpSinkFactory(std::string host, std::uint16_t port,
                           std::chrono::milliseconds serverBuffer);
    std::unique_ptr<WaveSink> operator()() const;

private:
    std::shared_ptr<HostLookup> server_; // shared by every sink made, and by the copies
    std::string host_;
    std::uint16_t port_;
    std::chrono::milliseconds serverBuffer_;
};

} // namespace sonrel
