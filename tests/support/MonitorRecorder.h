#pragma once
// Records what the test sound server's default sink plays, in the player's format (44,100 Hz,
// 16-bit, stereo): the sink writes it, silence included, to the pipe DIR/played beside the socket
// DIR/native that PULSE_SERVER names (tests/sound-servers/start-server.sh). The recording holds
// exactly the bytes played, after some silence from before playback began.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace sonrel::test {

class MonitorRecorder {
public:
    // Returns once the first recorded bytes have arrived; throws std::runtime_error if the server
    // (PULSE_SERVER) cannot be recorded.
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    std::string Bytes() const; // everything recorded so far
    std::size_t Size() const;
    // False if fewer bytes than that have been recorded when the time is up.
    bool WaitForSize(std::size_t bytes,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Pipe;
    std::unique_ptr<Pipe> pipe_;
};

} // namespace sonrel::test
