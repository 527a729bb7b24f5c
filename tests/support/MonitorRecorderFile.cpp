// MonitorRecorder for tests that cannot reach the sound server themselves (under wine): a recorder
// started with the server (sound-servers/recorder.sh) keeps appending what the null sink plays to
// the file SONREL_MONITOR_RECORDING names; a recorder here is that file from its start on.
#include "tests/support/MonitorRecorder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace sonrel::test {

// The server's pipe as the recorder beside it keeps it: a file that grows.
struct MonitorRecorder::Pipe {
    std::string path = SONREL_MONITOR_RECORDING;
    std::streamoff start = 0;

    std::string ReadFrom(std::streamoff offset) const {
        std::ifstream in(path, std::ios::binary);
        in.seekg(offset);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::streamoff FileSize() const {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        return in ? static_cast<std::streamoff>(in.tellg()) : -1;
    }
};

MonitorRecorder::MonitorRecorder() : pipe_(std::make_unique<Pipe>()) {
    const std::streamoff size = pipe_->FileSize();
    if (size < 0)
        throw std::runtime_error("no recording at " + pipe_->path);
    // Whole frames only, so that the bytes line up with the samples played.
    pipe_->start = size - size % 4;
    if (!WaitForSize(4, std::chrono::seconds(5)))
        throw std::runtime_error("the recording at " + pipe_->path + " does not grow");
}

MonitorRecorder::~MonitorRecorder() = default;

std::string MonitorRecorder::Bytes() const {
    std::string bytes = pipe_->ReadFrom(pipe_->start);
    bytes.resize(bytes.size() - bytes.size() % 4);
    return bytes;
}

std::size_t MonitorRecorder::Size() const {
    const std::streamoff size = pipe_->FileSize() - pipe_->start;
    return size > 0 ? static_cast<std::size_t>(size - size % 4) : 0;
}

bool MonitorRecorder::WaitForSize(std::size_t bytes, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Size() < bytes) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace sonrel::test
