#pragma once
// Records what the sound server's sink plays (its monitor) on a thread of its own, in pieces of a
// millisecond stamped with the time each arrived, and answers when sound came and how much.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

namespace sonrel::bench {

class Recorder {
public:
    // Starts recording source (a monitor) and returns once the first piece has arrived.
    explicit Recorder(const std::string& source);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // When the first piece holding sound arrived after fromNs; -1 if none has come by timeoutMs.
    std::int64_t FirstSoundAfterNs(std::int64_t fromNs, int timeoutMs) const;
    // Bytes of sound (frames not all zero) in the pieces that arrived after fromNs, up to toNs.
    std::int64_t SoundBytesBetween(std::int64_t fromNs, std::int64_t toNs) const;
    // The server hands the recording on in fragments this long, so a piece arrives at most
    // this late after it was played.
    static constexpr int FragmentMs = 2;

private:
    struct Piece {
        std::int64_t arrivedNs;
        std::int64_t soundBytes;
    };

    void Run();
    // The first piece that arrived after fromNs; the caller holds the lock.
    std::vector<Piece>::const_iterator After(std::int64_t fromNs) const;

    pa_simple* stream_ = nullptr;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Piece> pieces_;
    std::string error_;
    std::thread thread_;
};

} // namespace sonrel::bench
