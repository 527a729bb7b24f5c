/*
 * Acts as a sound output that records formats, bytes and calls in memory. MemorySink supplies a
 * factory whose MemoryWaveSink objects share one State with it, so their records outlive them. One
 * mutex guards State, and its condition variable wakes both sides: a writer waiting for a
 * completion or a cancel, and a caller waiting for a block to start.
 */
#include "platform/MemorySink.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace sonrel {

struct MemorySink::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Pace pace = Pace::OnDemand;
    std::string bytes;
    std::size_t blocksStarted = 0;
    std::size_t blocksFinished = 0;
    // Credits added by CompleteBlocks and used up one per block; they may be given before the
    // block is written.
    std::size_t completionsAllowed = 0;
    std::vector<WAVEFORMATEX> formats;
    MMRESULT refusal = MMSYSERR_NOERROR;
    std::string refusalReason;
    std::vector<std::string> calls;
};

namespace {

class MemoryWaveSink final : public WaveSink {
public:
    explicit MemoryWaveSink(std::shared_ptr<MemorySink::State> state) : state_(std::move(state)) {}

    // The call and format are recorded before the checks, so failed opens show up in Calls and
    // Formats too. A bad format is reported ahead of a refusal set by RefuseOpens.
    MMRESULT Open(const WAVEFORMATEX& format, std::string& error) override {
        const std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("open");
        state_->formats.push_back(format);
        if (error = PcmFormatProblem(format); !error.empty())
            return WAVERR_BADFORMAT;
        if (state_->refusal != MMSYSERR_NOERROR) {
            error = state_->refusalReason;
            return state_->refusal;
        }
        bytesPerSecond_ = format.nAvgBytesPerSec;
        return MMSYSERR_NOERROR;
    }

    // Returns once the block has played, or false if it was cancelled; its bytes and its start are
    // recorded either way. Waiting releases the mutex, so other threads can look at State and
    // complete blocks meanwhile.
    bool Write(const char* data, std::size_t bytes, const std::atomic<bool>& cancelled) override {
        std::unique_lock lock(state_->mutex);
        state_->calls.emplace_back("write");
        state_->bytes.append(data, bytes);
        ++state_->blocksStarted;
        state_->changed.notify_all();
        if (!PlayToEnd(lock, bytes, cancelled))
            return false;
        ++state_->blocksFinished;
        state_->changed.notify_all();
        return true;
    }

    // Wakes a waiting Write to look at its cancelled flag again, so the flag must be set before
    // this call. Taking the mutex keeps the wake from falling between Write's test and its wait.
    void Flush() override {
        const std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("flush");
        state_->changed.notify_all();
    }

    void Close() override {
        const std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("close");
    }

private:
    bool PlayToEnd(std::unique_lock<std::mutex>& lock, std::size_t bytes,
                   const std::atomic<bool>& cancelled) {
        MemorySink::State& state = *state_;
        if (state.pace == MemorySink::Pace::RealTime) {
            // Multiplied first to keep fractions of a second: 44100 bytes at 176400 a second give
            // 250000 microseconds.
            const auto playing =
                std::chrono::microseconds(std::uint64_t{bytes} * 1'000'000 / bytesPerSecond_);
            // Running out of time is the normal end here. A wake without a cancel goes back to
            // waiting for the remaining time.
            state.changed.wait_for(lock, playing, [&] { return cancelled.load(); });
            return !cancelled;
        }
        state.changed.wait(lock, [&] { return cancelled || state.completionsAllowed > 0; });
        // Looked at before the credit is used, so a cancelled block leaves it for the next one.
        if (cancelled)
            return false;
        --state.completionsAllowed;
        return true;
    }

    std::shared_ptr<MemorySink::State> state_;
    // Not zero, as PlayToEnd divides by it.
    std::uint32_t bytesPerSecond_ = 1;
};

} // namespace

// The factory captures the shared pointer and not this object, so a sink may outlive the
// MemorySink.
MemorySink::MemorySink(Pace pace)
    : state_(std::make_shared<State>()),
      installed_([state = state_] { return std::make_unique<MemoryWaveSink>(state); }) {
    state_->pace = pace;
}

MemorySink::~MemorySink() = default;

std::string MemorySink::Bytes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->bytes;
}

std::size_t MemorySink::BlocksStarted() const {
    const std::lock_guard lock(state_->mutex);
    return state_->blocksStarted;
}

std::size_t MemorySink::BlocksFinished() const {
    const std::lock_guard lock(state_->mutex);
    return state_->blocksFinished;
}

// count is the total since construction, not a number of further blocks; a total already reached
// returns true at once, a timeout false.
bool MemorySink::WaitForBlocksStarted(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->blocksStarted >= count; });
}

// Credits add up: with one block waiting, a count of 2 finishes it and lets the next pass without
// a wait. They have no effect at real-time pace.
void MemorySink::CompleteBlocks(std::size_t count) {
    const std::lock_guard lock(state_->mutex);
    state_->completionsAllowed += count;
    state_->changed.notify_all();
}

std::vector<WAVEFORMATEX> MemorySink::Formats() const {
    const std::lock_guard lock(state_->mutex);
    return state_->formats;
}

// Holds for every later open until called again; MMSYSERR_NOERROR lifts it.
void MemorySink::RefuseOpens(MMRESULT result, std::string reason) {
    const std::lock_guard lock(state_->mutex);
    state_->refusal = result;
    state_->refusalReason = std::move(reason);
}

std::vector<std::string> MemorySink::Calls() const {
    const std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::size_t MemorySink::CallCount(const std::string& call) const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count(state_->calls.begin(), state_->calls.end(), call));
}

// Puts an outside event into the same list as the sink's own calls, so that their order can be
// compared.
void MemorySink::NoteCall(std::string call) {
    const std::lock_guard lock(state_->mutex);
    state_->calls.push_back(std::move(call));
}

} // namespace sonrel
