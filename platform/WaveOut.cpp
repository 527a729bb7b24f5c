/*
 * Plays blocks of sound for waveOut callers, each open handle being a Device with a queue and a
 * thread that feeds one block at a time to its sink. waveOutOpen opens a sink, starts the Device
 * and lists it in a shared registry; the other handle calls look it up there and work on it
 * without the registry's lock. A block is prepared, written, played, marked done and then
 * announced to the window, its header flags changing under the device's mutex. Closing is refused
 * while blocks are queued, so a caller who wants to stop early resets first.
 */
#include "platform/WaveOut.h"

#include "platform/PulseSink.h"
#include "platform/WaveSink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace sonrel {
namespace {

using Clock = std::chrono::steady_clock;

// One open handle: blocks queue here and a thread of its own plays them through the sink.
class Device {
public:
    Device(HWAVEOUT handle, HWND window, const WAVEFORMATEX& format, std::unique_ptr<WaveSink> sink)
        : handle_(handle), window_(window), bytesPerSecond_(format.nAvgBytesPerSec),
          sink_(std::move(sink)) {}

    // Runs once, before the device is listed: Close joins the thread made here. Nothing can be
    // queued yet, so the open message is posted ahead of every done message.
    void Start() {
        thread_ = std::thread([this] { Run(); });
        Notify(MM_WOM_OPEN, 0);
    }

    MMRESULT Prepare(WAVEHDR* header) {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        // The device thread still reads a queued block's header and data, so its state must not
        // change under it.
        if ((header->dwFlags & WHDR_INQUEUE) != 0)
            return WAVERR_STILLPLAYING;
        header->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Unprepare(WAVEHDR* header) {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        if ((header->dwFlags & WHDR_INQUEUE) != 0)
            return WAVERR_STILLPLAYING;
        // Clearing the bit on a header that was not prepared changes nothing and still succeeds.
        header->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    // Queues the pointer, not the sound: the header and its data must stay valid and unchanged
    // until the block is marked done.
    MMRESULT Write(WAVEHDR* header) {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        if ((header->dwFlags & WHDR_PREPARED) == 0)
            return WAVERR_UNPREPARED;
        if ((header->dwFlags & WHDR_INQUEUE) != 0)
            return WAVERR_STILLPLAYING;
        // Dropping the old done mark lets a returned block be written again without preparing it
        // anew.
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        queue_.push_back(header);
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    // Blocks the caller until the device thread has returned every queued block. Each call takes a
    // ticket, and one pass of the thread may serve several: with tickets 1 and 2 outstanding, a
    // pass that sets resetsDone_ to 2 releases both callers.
    MMRESULT Reset() {
        std::unique_lock lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        const std::uint64_t ticket = ++resetsRequested_;
        cancelled_ = true;
        wake_.notify_all();
        // The device thread needs this mutex to get from PlayBlock to the reset, so it must not be
        // held through the flush.
        lock.unlock();
        sink_->Flush();
        lock.lock();
        resetDone_.wait(lock, [&] { return resetsDone_ >= ticket; });
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() {
        {
            const std::lock_guard lock(mutex_);
            if (closing_)
                return MMSYSERR_INVALHANDLE;
            if (!queue_.empty())
                return WAVERR_STILLPLAYING;
            // Set under the same lock as the empty-queue check, so no Write can slip a block in
            // between.
            closing_ = true;
            wake_.notify_all();
        }
        // Joined without the lock, which Run must take to see closing_. Only after this is the
        // device thread surely done with the sink.
        thread_.join();
        sink_->Close();
        Notify(MM_WOM_CLOSE, 0);
        return MMSYSERR_NOERROR;
    }

private:
    // Needs the lock, since both counters change under it.
    bool ResetPending() const { return resetsDone_ < resetsRequested_; }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return closing_ || ResetPending() || !queue_.empty(); });
            // Checked before closing_, so that a Reset still waiting when Close arrives is
            // released before the thread ends.
            if (ResetPending()) {
                ReturnAllBlocks(lock);
                continue;
            }
            if (closing_)
                return;
            // The block stays at the head while it plays: that makes Close refuse, and lets a
            // reset find it with the others.
            WAVEHDR* block = queue_.front();
            lock.unlock();
            PlayBlock(*block);
            lock.lock();
            if (ResetPending())
                continue; // the block is still at the head; the reset returns it with the rest
            queue_.pop_front();
            // Marked before it is announced, so whoever handles the message can write the block
            // again at once. From the unlock on, only its address is used here.
            MarkDone(*block);
            lock.unlock();
            Notify(MM_WOM_DONE, reinterpret_cast<LPARAM>(block));
            lock.lock();
        }
    }

    // Called without the lock. A failing output still takes a block's playing time, so a player
    // that refills on every returned block does not spin while the sound server is gone.
    void PlayBlock(const WAVEHDR& block) {
        const Clock::time_point started = Clock::now();
        if (sink_->Write(block.lpData, block.dwBufferLength, cancelled_) || cancelled_ ||
            bytesPerSecond_ == 0)
            return;
        // With 88,200 bytes at 176,400 bytes per second this gives 500,000 microseconds. The
        // product, 88,200,000,000, would not fit in 32 bits.
        const auto playing = std::chrono::microseconds(std::uint64_t{block.dwBufferLength} *
                                                       1'000'000 / bytesPerSecond_);
        std::unique_lock lock(mutex_);
        // Counted from the start of the attempt, so time already spent in the failed write is not
        // waited again. A reset ends the wait early.
        wake_.wait_until(lock, started + playing, [&] { return ResetPending(); });
    }

    // Entered and left with the lock held, but released while the messages are posted.
    void ReturnAllBlocks(std::unique_lock<std::mutex>& lock) {
        // Read before the lock is released: a reset asked for during the posting gets a higher
        // ticket, stays pending and has Run make another pass.
        const std::uint64_t handled = resetsRequested_;
        std::deque<WAVEHDR*> returned;
        returned.swap(queue_);
        for (WAVEHDR* block : returned)
            MarkDone(*block);
        // Cleared under the lock, before a later Reset can set it again, so that request is not
        // lost.
        cancelled_ = false;
        lock.unlock();
        for (WAVEHDR* block : returned)
            Notify(MM_WOM_DONE, reinterpret_cast<LPARAM>(block));
        lock.lock();
        // Set only after the posting, so when Reset returns, the done messages of its blocks have
        // already been sent.
        resetsDone_ = handled;
        resetDone_.notify_all();
    }

    static void MarkDone(WAVEHDR& block) {
        block.dwFlags = (block.dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    }

    // Never called with the lock held: the window may belong to a thread waiting on this device.
    void Notify(UINT msg, LPARAM lParam) const {
        if (window_ != 0)
            PostMessage(window_, msg, handle_, lParam);
    }

    const HWAVEOUT handle_;
    const HWND window_;
    const std::uint32_t bytesPerSecond_;
    // Reset flushes it from the caller's thread while the device thread may be inside its Write.
    const std::unique_ptr<WaveSink> sink_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable resetDone_;
    std::deque<WAVEHDR*> queue_; // written and not yet returned; the head is the one playing
    std::atomic<bool> cancelled_ = false;
    // Both counters only grow; a reset is pending while resetsDone_ is behind.
    std::uint64_t resetsRequested_ = 0;
    std::uint64_t resetsDone_ = 0;
    // Stays set, so a call that found the device just before it closed gets an invalid handle
    // result.
    bool closing_ = false;
};

struct DeviceRegistry {
    std::mutex mutex;
    std::map<HWAVEOUT, std::shared_ptr<Device>> devices;
    // Raised before use, so the first handle is 1 and 0 does not stand for a device at the start.
    HWAVEOUT lastHandle = 0;
    WaveSinkFactory sinkFactory;
};

// Never destroyed: a device left open at exit must not be torn down under its own thread.
DeviceRegistry& Devices() {
    static auto* registry = new DeviceRegistry;
    return *registry;
}

// The shared pointer keeps the device alive for the caller even if another thread closes and
// unlists it meanwhile.
std::shared_ptr<Device> FindDevice(HWAVEOUT handle) {
    DeviceRegistry& registry = Devices();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.devices.find(handle);
    return found == registry.devices.end() ? nullptr : found->second;
}

std::unique_ptr<WaveSink> MakeSink() {
    WaveSinkFactory factory;
    {
        DeviceRegistry& registry = Devices();
        const std::lock_guard lock(registry.mutex);
        // Copied out so the factory runs without the registry's lock and may itself use the
        // registry.
        factory = registry.sinkFactory;
    }
    return factory ? factory() : MakePulseSink();
}

bool ValidHeader(const WAVEHDR* header, UINT headerSize) {
    return header != nullptr && headerSize == sizeof(WAVEHDR);
}

// Kept per thread, so another thread's failed open cannot replace the text. A successful open
// leaves the old text in place.
thread_local std::string lastOpenError;

MMRESULT FailOpen(MMRESULT result, std::string reason) {
    lastOpenError = std::move(reason);
    return result;
}

} // namespace

WaveSinkFactory SetWaveSinkFactory(WaveSinkFactory factory) {
    DeviceRegistry& registry = Devices();
    const std::lock_guard lock(registry.mutex);
    // After the swap the parameter holds the former factory, which the caller can put back later.
    // Devices already open keep their sinks.
    std::swap(registry.sinkFactory, factory);
    return factory;
}

ScopedWaveSinkFactory::ScopedWaveSinkFactory(WaveSinkFactory factory)
    : previous_(SetWaveSinkFactory(std::move(factory))) {}

// Nested scopes must end in reverse order, or an inner one puts back a factory whose scope is
// already over.
ScopedWaveSinkFactory::~ScopedWaveSinkFactory() {
    SetWaveSinkFactory(std::move(previous_));
}

// Returns an empty string for a format that passes, otherwise the first problem found.
std::string PcmFormatProblem(const WAVEFORMATEX& format) {
    const std::string unsupported = "unsupported sample format: ";
    if (format.wFormatTag != WAVE_FORMAT_PCM)
        return unsupported + "format tag " + std::to_string(format.wFormatTag) + " is not PCM";
    if (format.nChannels == 0)
        return unsupported + "no channels";
    switch (format.wBitsPerSample) {
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return unsupported + std::to_string(format.wBitsPerSample) + " bits per sample";
    }
    if (format.nSamplesPerSec == 0)
        return unsupported + "0 samples per second";
    // Two channels of 16 bits need an alignment of 4; at 44,100 samples per second the next check
    // then expects 176,400 bytes.
    if (format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8)
        return unsupported + "block alignment " + std::to_string(format.nBlockAlign) +
               " does not match the channels and bits";
    // Multiplied in 64 bits, so a product too large for 32 bits cannot wrap round to a matching
    // value.
    if (format.nAvgBytesPerSec != std::uint64_t{format.nBlockAlign} * format.nSamplesPerSec)
        return unsupported + "bytes per second do not match the block alignment and rate";
    return {};
}

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     std::uintptr_t callback, std::uintptr_t /*instance*/, std::uint32_t flags) {
    if (handle == nullptr || format == nullptr)
        return FailOpen(MMSYSERR_INVALPARAM, "no handle or format given");
    if (deviceId != WAVE_MAPPER && deviceId != 0)
        return FailOpen(MMSYSERR_BADDEVICEID, "no such output device");
    if (flags != CALLBACK_WINDOW && flags != 0)
        return FailOpen(MMSYSERR_INVALFLAG, "unsupported notification kind");
    const HWND window = flags == CALLBACK_WINDOW ? static_cast<HWND>(callback) : 0;

    std::unique_ptr<WaveSink> sink = MakeSink();
    std::string error;
    if (const MMRESULT opened = sink->Open(*format, error); opened != MMSYSERR_NOERROR)
        return FailOpen(opened, std::move(error));

    DeviceRegistry& registry = Devices();
    HWAVEOUT opened = 0;
    {
        // Held just to take a number, so starting the device does not keep other handles' calls
        // waiting.
        const std::lock_guard lock(registry.mutex);
        opened = ++registry.lastHandle;
    }
    // Running before it is listed, so no call on the new handle can find it half made.
    auto device = std::make_shared<Device>(opened, window, *format, std::move(sink));
    device->Start();
    {
        const std::lock_guard lock(registry.mutex);
        registry.devices.emplace(opened, std::move(device));
    }
    *handle = opened;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize) {
    if (!ValidHeader(header, headerSize))
        return MMSYSERR_INVALPARAM;
    const std::shared_ptr<Device> device = FindDevice(handle);
    return device ? device->Prepare(header) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT headerSize) {
    if (!ValidHeader(header, headerSize))
        return MMSYSERR_INVALPARAM;
    const std::shared_ptr<Device> device = FindDevice(handle);
    return device ? device->Write(header) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize) {
    if (!ValidHeader(header, headerSize))
        return MMSYSERR_INVALPARAM;
    const std::shared_ptr<Device> device = FindDevice(handle);
    return device ? device->Unprepare(header) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
    const std::shared_ptr<Device> device = FindDevice(handle);
    return device ? device->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
    const std::shared_ptr<Device> device = FindDevice(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    // A refused close leaves the device listed and usable. The registry's lock is not held here,
    // because closing waits for the device thread to end.
    const MMRESULT closed = device->Close();
    if (closed == MMSYSERR_NOERROR) {
        DeviceRegistry& registry = Devices();
        const std::lock_guard lock(registry.mutex);
        registry.devices.erase(handle);
    }
    return closed;
}

std::string waveOutOpenErrorText() {
    return lastOpenError;
}

} // namespace sonrel
