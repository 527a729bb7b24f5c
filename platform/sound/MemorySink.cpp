/*
 * Plays wave output into memory so a test can inspect and pace it. The constructor installs a
 * factory whose sinks share one State with the MemorySink that made them: a sink's Write stores a
 * block there, its Wait decides when that block has played, and the test reads or steers the same
 * State from its own thread. One mutex guards that State, and one condition variable carries news
 * both ways, so notifications go to all waiters and each waiter checks its own condition again.
 * Positions such as bytes taken and played belong to the single sink and start again at Close,
 * while the records in State run on across devices.
 */
#include "platform/sound/MemorySink.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace sonrel {

struct MemorySink::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Pace pace = Pace::OnDemand;
    Keep keep = Keep::AllBytes;
    std::string bytes;
    std::deque<std::string> started;
    // Counts blocks taken by Write; unlike `started`, it keeps growing after the blocks are taken
    // away.
    std::size_t blocksStarted = 0;
    std::size_t blocksFinished = 0;
    // Allowance left over from CompleteBlocks. It is shared by the sinks of this State, and
    // FinishBlock takes one from it per block.
    std::size_t completionsAllowed = 0;
    std::vector<WAVEFORMATEX> formats;
    MMRESULT refusal = MMSYSERR_NOERROR;
    std::string refusalReason;
    std::uint64_t losses = 0; // how many times the output was lost
    std::string lossReason;
    std::chrono::microseconds heardDelay{};
    std::vector<std::string> calls;
    std::vector<std::string> streamNames;
};

namespace {

using Clock = WaveSink::Clock;

// Results other than a bad format or lack of memory are reported as a lost output.
SinkStatus::Code RefusalCode(MMRESULT result) {
    switch (result) {
    case WAVERR_BADFORMAT:
        return SinkStatus::Code::BadFormat;
    case MMSYSERR_NOMEM:
        return SinkStatus::Code::NoMemory;
    default:
        return SinkStatus::Code::OutputLost;
    }
}

WAVEFORMATEX WaveFormat(const SinkFormat& format) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.framesPerSecond;
    wave.wBitsPerSample = format.bitsPerSample;
    wave.nBlockAlign = static_cast<std::uint16_t>(format.FrameBytes());
    wave.nAvgBytesPerSec = static_cast<std::uint32_t>(format.BytesPerSecond());
    return wave;
}

class MemoryWaveSink final : public WaveSink {
public:
    explicit MemoryWaveSink(std::shared_ptr<MemorySink::State> state) : state_(std::move(state)) {}

    SinkStatus Open(const SinkFormat& format, Clock::time_point /*until*/) override {
        const std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("open");
        // Recorded before either check below, so refused formats are listed too.
        state_->formats.push_back(WaveFormat(format));
        if (std::string problem = SinkFormatProblem(format); !problem.empty())
            return {SinkStatus::Code::BadFormat, std::move(problem)};
        if (state_->refusal != MMSYSERR_NOERROR)
            return {RefusalCode(state_->refusal), state_->refusalReason};
        // At least 1, because Write divides by it.
        bytesPerSecond_ = std::max<std::uint64_t>(format.BytesPerSecond(), 1);
        // Losses before this open no longer count, so a sink opened again after LoseOutput works
        // until the next loss.
        losses_ = state_->losses;
        heardDelay_ = state_->heardDelay;
        return {};
    }

    // Takes a block only once the one before has played, so each write is one block.
    SinkStatus Write(std::string_view bytes, std::size_t& taken) override {
        const std::lock_guard lock(state_->mutex);
        taken = 0;
        if (Lost())
            return LostStatus();
        // Success with nothing taken: the caller has to Wait for room and offer the bytes again. A
        // block whose time is up still occupies the sink until Wait calls FinishBlock. Such
        // attempts leave no "write" in the calls.
        if (playingEnd_ || bytes.empty())
            return {};
        state_->calls.emplace_back("write");
        if (state_->keep == MemorySink::Keep::AllBytes)
            state_->bytes.append(bytes);
        else
            state_->started.emplace_back(bytes);
        ++state_->blocksStarted;
        taken = bytes.size();
        taken_ += taken;
        // At 176,400 bytes per second, a block of 88,200 bytes ends 500,000 microseconds from now.
        // On demand the time is ignored, and the value only marks that a block is playing.
        playingEnd_ = Clock::now() + std::chrono::microseconds(taken * 1'000'000 / bytesPerSecond_);
        state_->changed.notify_all();
        return {};
    }

    // Sleeps until `target` bytes have played, a wake comes or, with `forRoom`, no block is
    // playing. A loss is checked first on each pass, so it wins over progress. `played` moves by
    // whole blocks and is set only on success.
    SinkStatus Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) override {
        std::unique_lock lock(state_->mutex);
        for (;;) {
            if (Lost())
                return LostStatus();
            FinishBlock();
            // The exchange stands first so that a pending wake is used up even when the target is
            // reached as well; otherwise it would end a later wait early.
            if (std::exchange(woken_, false) || played_ >= target || (forRoom && !playingEnd_))
                break;
            // Only a block playing in real time ends by itself. In the other cases a notification
            // has to come from Write, Wake, CompleteBlocks or LoseOutput.
            if (state_->pace == MemorySink::Pace::RealTime && playingEnd_)
                state_->changed.wait_until(lock, *playingEnd_);
            else
                state_->changed.wait(lock);
        }
        played = played_;
        return {};
    }

    void Flush() override {
        const std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("flush");
        playingEnd_.reset();
        // Dropped bytes count as played, so a wait for their target returns, but blocksFinished
        // stays as it was.
        played_ = taken_;
    }

    void Close() override {
        const std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("close");
        playingEnd_.reset();
        taken_ = 0;
        played_ = 0;
    }

    void SetStreamName(const std::string& name) override {
        const std::lock_guard lock(state_->mutex);
        state_->streamNames.push_back(name);
    }

    Clock::duration HeardDelay() const override { return heardDelay_; }

    void Wake() override {
        const std::lock_guard lock(state_->mutex);
        // Remembered until a Wait takes it, so a wake that comes just before the wait is not
        // missed.
        woken_ = true;
        state_->changed.notify_all();
    }

    // Kept as the bytes were handed on, scaled by the device as an output without a volume's.
    bool SetVolume(std::uint32_t /*volume*/) override { return false; }
    std::optional<std::uint32_t> TakeOutsideVolume() override { return std::nullopt; }

private:
    bool Lost() const { return state_->losses != losses_; }
    SinkStatus LostStatus() const { return {SinkStatus::Code::OutputLost, state_->lossReason}; }

    // With the lock held: the block in hand ends when the test or the clock lets it.
    void FinishBlock() {
        if (!playingEnd_)
            return;
        if (state_->pace == MemorySink::Pace::OnDemand) {
            if (state_->completionsAllowed == 0)
                return;
            --state_->completionsAllowed;
        } else if (Clock::now() < *playingEnd_) {
            return;
        }
        playingEnd_.reset();
        // Only one block is in hand at a time, so its end means that all bytes taken so far have
        // played.
        played_ = taken_;
        ++state_->blocksFinished;
        state_->changed.notify_all();
    }

    std::shared_ptr<MemorySink::State> state_;
    std::uint64_t bytesPerSecond_ = 1;
    // The value of State's loss count at the last successful open; a different count there means
    // this output is lost.
    std::uint64_t losses_ = 0;
    Clock::duration heardDelay_{};
    std::uint64_t taken_ = 0;
    std::uint64_t played_ = 0;
    std::optional<Clock::time_point> playingEnd_; // set while a block plays
    bool woken_ = false;
};

} // namespace

// The factory holds its own reference to the State, as does each sink it makes, so a sink can go
// on using it after the MemorySink is gone.
MemorySink::MemorySink(Pace pace, Keep keep)
    : state_(std::make_shared<State>()),
      installed_([state = state_] { return std::make_unique<MemoryWaveSink>(state); }) {
    state_->pace = pace;
    state_->keep = keep;
}

MemorySink::~MemorySink() = default;

std::string MemorySink::Bytes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->bytes;
}

std::deque<std::string> MemorySink::TakeStarted() {
    const std::lock_guard lock(state_->mutex);
    return std::exchange(state_->started, {});
}

std::size_t MemorySink::BlocksStarted() const {
    const std::lock_guard lock(state_->mutex);
    return state_->blocksStarted;
}

std::size_t MemorySink::BlocksFinished() const {
    const std::lock_guard lock(state_->mutex);
    return state_->blocksFinished;
}

// The count is tested before sleeping, so blocks that started earlier satisfy it at once.
bool MemorySink::WaitForBlocksStarted(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->blocksStarted >= count; });
}

void MemorySink::CompleteBlocks(std::size_t count) {
    const std::lock_guard lock(state_->mutex);
    state_->completionsAllowed += count;
    state_->changed.notify_all();
}

std::vector<WAVEFORMATEX> MemorySink::Formats() const {
    const std::lock_guard lock(state_->mutex);
    return state_->formats;
}

// Needs no notification: only Open reads these, and sinks already open play on.
void MemorySink::RefuseOpens(MMRESULT result, std::string reason) {
    const std::lock_guard lock(state_->mutex);
    state_->refusal = result;
    state_->refusalReason = std::move(reason);
}

void MemorySink::SetHeardDelay(std::chrono::microseconds delay) {
    const std::lock_guard lock(state_->mutex);
    state_->heardDelay = delay;
}

void MemorySink::LoseOutput(std::string reason) {
    const std::lock_guard lock(state_->mutex);
    ++state_->losses;
    state_->lossReason = std::move(reason);
    // Rouses a sink asleep in Wait, which then returns the loss instead of sleeping on.
    state_->changed.notify_all();
}

std::vector<std::string> MemorySink::Calls() const {
    const std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<std::string> MemorySink::StreamNames() const {
    const std::lock_guard lock(state_->mutex);
    return state_->streamNames;
}

std::size_t MemorySink::CallCount(const std::string& call) const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count(state_->calls.begin(), state_->calls.end(), call));
}

void MemorySink::NoteCall(std::string call) {
    const std::lock_guard lock(state_->mutex);
    state_->calls.push_back(std::move(call));
}

} // namespace sonrel
