/*
 * Keeps a timeline of how much sound arrived and when. One thread blocks on PulseAudio, and for
 * each piece read appends its arrival time and sound byte count to pieces_; callers search that
 * list under the same mutex. Since a single thread appends in order of arrival, After can use a
 * binary search. A failed read ends the thread and leaves the reason in error_, which the
 * constructor and the queries throw on the caller's own thread.
 */
#include "bench/Recorder.h"

#include "bench/BenchSupport.h"

#include <algorithm>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace sonrel::bench {
namespace {

constexpr std::size_t PieceBytes = BytesPerSecond / 1000; // one millisecond

// A frame counts in full if any of its bytes is non-zero, so sound on one channel alone is enough.
// An incomplete frame at the end is ignored.
std::int64_t SoundBytes(const std::uint8_t* bytes, std::size_t count) {
    std::int64_t sound = 0;
    for (std::size_t frame = 0; frame + BytesPerFrame <= count; frame += BytesPerFrame) {
        if (std::any_of(bytes + frame, bytes + frame + BytesPerFrame, [](auto b) { return b; }))
            sound += BytesPerFrame;
    }
    return sound;
}

} // namespace

Recorder::Recorder(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, SampleRateHz, 2};
    pa_buffer_attr buffer{};
    // All ones leaves the maximum length to the server; fragsize is what bounds the delay.
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(BytesPerSecond / 1000 * FragmentMs);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "sonrel bench", PA_STREAM_RECORD, source.c_str(),
                            "sink monitor", &spec, nullptr, &buffer, &error);
    if (stream_ == nullptr)
        throw std::runtime_error("cannot record " + source + ": " + pa_strerror(error));
    thread_ = std::thread([this] { Run(); });
    // Playing before the recording delivers would lose the first sound.
    for (;;) {
        {
            // The lock ends with this block, before the sleep, or Run could not add the piece
            // awaited here.
            const std::lock_guard lock(mutex_);
            if (!pieces_.empty())
                return;
            if (!error_.empty())
                throw std::runtime_error(error_);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Recorder::~Recorder() {
    // The order matters: Run uses stream_ until it returns, so the stream is freed only after the
    // join. A read in progress finishes first.
    stopping_ = true;
    thread_.join();
    pa_simple_free(stream_);
}

void Recorder::Run() {
    std::uint8_t piece[PieceBytes];
    while (!stopping_) {
        int error = 0;
        if (pa_simple_read(stream_, piece, sizeof piece, &error) < 0) {
            const std::lock_guard lock(mutex_);
            error_ = std::string("recording failed: ") + pa_strerror(error);
            return;
        }
        // Stamped before taking the lock, so a query holding it cannot make the piece look later
        // than it was.
        const std::int64_t arrivedNs = NowNs();
        const std::lock_guard lock(mutex_);
        pieces_.push_back({arrivedNs, SoundBytes(piece, sizeof piece)});
    }
}

// Looks through the pieces before checking the clock, so sound already recorded is found even with
// a timeout of 0. A recording error is thrown only when no such sound is found.
std::int64_t Recorder::FirstSoundAfterNs(std::int64_t fromNs, int timeoutMs) const {
    const std::int64_t deadlineNs = NowNs() + std::int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            const auto first = std::find_if(After(fromNs), pieces_.end(),
                                            [](const Piece& p) { return p.soundBytes > 0; });
            if (first != pieces_.end())
                return first->arrivedNs;
            if (!error_.empty())
                throw std::runtime_error(error_);
        }
        if (NowNs() >= deadlineNs)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::int64_t Recorder::SoundBytesBetween(std::int64_t fromNs, std::int64_t toNs) const {
    const std::lock_guard lock(mutex_);
    if (!error_.empty())
        throw std::runtime_error(error_);
    std::int64_t sound = 0;
    // The start is excluded and the end included: with pieces at 10, 20 and 30, the span 10 to 30
    // counts the last two. Adjoining spans therefore never count a piece twice.
    for (auto p = After(fromNs); p != pieces_.end() && p->arrivedNs <= toNs; ++p)
        sound += p->soundBytes;
    return sound;
}

// The iterator is good only while the lock is held, as a push_back in Run may move the pieces.
std::vector<Recorder::Piece>::const_iterator Recorder::After(std::int64_t fromNs) const {
    return std::upper_bound(pieces_.begin(), pieces_.end(), fromNs,
                            [](std::int64_t ns, const Piece& p) { return ns < p.arrivedNs; });
}

} // namespace sonrel::bench
