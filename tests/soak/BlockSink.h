#pragma once
// A sound output for the soak test. Like the in-memory sink, it lets the test say when each block
// has played; unlike it, it keeps only the blocks the test has not taken yet, so hours of sound
// fit in memory.

#include "platform/WaveSink.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace sonrel::test {

class BlockSink {
public:
    BlockSink()
        : shared_(std::make_shared<Shared>()),
          installed_([shared = shared_] { return std::make_unique<Output>(shared); }) {}
    BlockSink(const BlockSink&) = delete;
    BlockSink& operator=(const BlockSink&) = delete;

    // Lets the next block play to its end, now or when it starts.
    void CompleteBlock() {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->completionsAllowed;
        shared_->changed.notify_all();
    }

    // The blocks that started playing since the last call, in the order they started.
    std::deque<std::string> TakeStarted() {
        const std::lock_guard lock(shared_->mutex);
        return std::exchange(shared_->started, {});
    }

private:
    // Shared with the outputs the devices own, which may outlive this object.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t completionsAllowed = 0;
        std::deque<std::string> started;
    };

    class Output final : public WaveSink {
    public:
        explicit Output(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

        MMRESULT Open(const WAVEFORMATEX& format, std::string& error) override {
            error = PcmFormatProblem(format);
            return error.empty() ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
        }
        bool Write(const char* data, std::size_t bytes,
                   const std::atomic<bool>& cancelled) override {
            std::unique_lock lock(shared_->mutex);
            shared_->started.emplace_back(data, bytes);
            shared_->changed.wait(lock,
                                  [&] { return cancelled || shared_->completionsAllowed > 0; });
            if (cancelled)
                return false;
            --shared_->completionsAllowed;
            return true;
        }
        void Flush() override {
            const std::lock_guard lock(shared_->mutex);
            shared_->changed.notify_all();
        }
        void Close() override {}

    private:
        std::shared_ptr<Shared> shared_;
    };

    std::shared_ptr<Shared> shared_;
    ScopedWaveSinkFactory installed_;
};

} // namespace sonrel::test
