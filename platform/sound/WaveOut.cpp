#include "platform/sound/WaveOut.h"

#include "platform/sound/VolumeScaler.h"
#include "platform/sound/WaveSink.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sonrel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A sound server that does not answer must not hold up the opening thread for longer than this.
constexpr auto OpenTimeout = 1200ms;
// While the output is lost: a new attempt to reach it this often, each given at most this long.
constexpr auto RetryInterval = 500ms;
constexpr auto AttemptTimeout = 900ms;

// One open handle: blocks queue here and a thread of its own plays them through the sink, which
// no other thread calls but to wake it.
class Device {
public:
    Device(HWAVEOUT handle, HWND window, const SinkFormat& format)
        : handle_(handle), window_(window), format_(format), scaler_(format) {}

    // Opens the sink on the device thread; on failure that thread has ended.
    SinkStatus Start(WaveSinkFactory factory) {
        std::promise<SinkStatus> opened;
        std::future<SinkStatus> result = opened.get_future();
        thread_ = std::thread([this, factory = std::move(factory),
                               opened = std::move(opened)]() mutable { Run(factory, opened); });
        SinkStatus status = result.get();
        if (status.Ok())
            Notify(MM_WOM_OPEN, 0);
        else
            thread_.join();
        return status;
    }

    MMRESULT Prepare(WAVEHDR* header) {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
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
        header->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Write(WAVEHDR* header) {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        if ((header->dwFlags & WHDR_PREPARED) == 0)
            return WAVERR_UNPREPARED;
        if ((header->dwFlags & WHDR_INQUEUE) != 0)
            return WAVERR_STILLPLAYING;
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        queue_.push_back(header);
        WakeDeviceThread(Urgency::WhilePlaying);
        return MMSYSERR_NOERROR;
    }

    // The device thread drops what the output holds and returns every block before this returns.
    MMRESULT Reset() {
        std::unique_lock lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        const std::uint64_t ticket = ++resetsRequested_;
        WakeDeviceThread(Urgency::Always);
        resetDone_.wait(lock, [&] { return resetsDone_ >= ticket; });
        return MMSYSERR_NOERROR;
    }

    // Fixed from the open on.
    std::chrono::microseconds HeardDelay() const { return heardDelay_; }

    // The device thread hands the latest name to the sink; nobody waits for it.
    MMRESULT SetStreamName(const std::string& name) {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        newName_ = name;
        WakeDeviceThread(Urgency::WhilePlaying);
        return MMSYSERR_NOERROR;
    }

    // The device thread hands it to the sink, or scales the blocks it hands on from then on.
    MMRESULT SetVolume(DWORD volume) {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        if (!sinkSetsVolume_ && !VolumeScaler::CanScale(format_))
            return MMSYSERR_NOTSUPPORTED;
        volume_ = volume;
        newVolume_ = true;
        WakeDeviceThread(Urgency::WhilePlaying);
        return MMSYSERR_NOERROR;
    }

    MMRESULT GetVolume(DWORD& volume) {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        volume = volume_;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() {
        {
            const std::lock_guard lock(mutex_);
            if (closing_)
                return MMSYSERR_INVALHANDLE;
            if (!queue_.empty())
                return WAVERR_STILLPLAYING;
            closing_ = true;
            WakeDeviceThread(Urgency::Always);
        }
        thread_.join();
        Notify(MM_WOM_CLOSE, 0);
        return MMSYSERR_NOERROR;
    }

private:
    bool ResetPending() const { return resetsDone_ < resetsRequested_; }

    enum class Urgency {
        WhilePlaying, // a block or a name: while the output is lost it waits for the attempt
        Always,       // a reset or a close: it cuts an attempt to reach the output short
    };
    // With the lock held; the sink exists exactly while the device thread runs.
    void WakeDeviceThread(Urgency urgency) {
        wake_.notify_all();
        if (sink_ && (urgency == Urgency::Always || !lost_))
            sink_->Wake();
    }

    void Run(const WaveSinkFactory& factory, std::promise<SinkStatus>& opened) {
        {
            const std::lock_guard lock(mutex_);
            sink_ = factory();
            sinkSetsVolume_ = sink_->SetVolume(volume_);
            newVolume_ = false;
        }
        const SinkStatus status = sink_->Open(format_, Clock::now() + OpenTimeout);
        if (status.Ok()) {
            heardDelay_ =
                std::chrono::duration_cast<std::chrono::microseconds>(sink_->HeardDelay());
            opened.set_value(status);
            Serve();
            sink_->Close();
        }
        std::unique_ptr<WaveSink> sink;
        {
            const std::lock_guard lock(mutex_);
            sink = std::move(sink_);
        }
        sink.reset();
        if (!status.Ok())
            opened.set_value(status);
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (ResetPending()) {
                ReturnAllBlocks(lock);
                continue;
            }
            if (closing_)
                return;
            if (newName_) {
                const std::string name = *std::exchange(newName_, std::nullopt);
                lock.unlock();
                sink_->SetStreamName(name);
                lock.lock();
                continue;
            }
            if (newVolume_) {
                newVolume_ = false;
                const DWORD volume = volume_;
                lock.unlock();
                if (!sink_->SetVolume(volume))
                    scaler_.SetVolume(volume);
                lock.lock();
                continue;
            }
            if (queue_.empty() && !lost_) {
                wake_.wait(lock, [&] {
                    return closing_ || ResetPending() || newName_ || newVolume_ || !queue_.empty();
                });
                continue;
            }
            const std::vector<WAVEHDR*> queue(queue_.begin(), queue_.end());
            lock.unlock();
            if (lost_ || headDoneAt_)
                Recover(queue, lock);
            else
                Play(queue);
            if (!lock.owns_lock())
                lock.lock();
        }
    }

    // Hands the server what it has room for, then waits for the head block to be heard.
    void Play(const std::vector<WAVEHDR*>& queue) {
        while (handedEnds_.size() < queue.size()) {
            const WAVEHDR& block = *queue[handedEnds_.size()];
            if (headOffset_ == 0)
                StartHanding(block);
            std::size_t taken = 0;
            const SinkStatus status = sink_->Write(HandedBytes(block).substr(headOffset_), taken);
            if (!status.Ok())
                return Lose(status, queue);
            headOffset_ += taken;
            handedBytes_ += taken;
            if (headOffset_ < block.dwBufferLength)
                break;
            handedEnds_.push_back(handedBytes_);
            headOffset_ = 0;
        }
        const bool forRoom = handedEnds_.size() < queue.size();
        const std::uint64_t target = handedEnds_.empty() ? HeadEnd(queue) : handedEnds_.front();
        const SinkStatus status = sink_->Wait(target, forRoom, played_);
        if (!status.Ok())
            return Lose(status, queue);
        TakeOutsideVolume();
        for (std::size_t k = 0; !handedEnds_.empty() && played_ >= handedEnds_.front(); ++k) {
            handedEnds_.pop_front();
            if (!CompleteHead(queue[k]))
                return;
        }
    }

    // A block starts on its way to the sink as it is, or scaled to the volume of this moment.
    void StartHanding(const WAVEHDR& block) {
        const bool scaled = scaler_.Scale({block.lpData, block.dwBufferLength}, scaled_);
        scaledFrom_ = scaled ? &block : nullptr;
    }

    std::string_view HandedBytes(const WAVEHDR& block) const {
        return scaledFrom_ == &block ? std::string_view(scaled_)
                                     : std::string_view(block.lpData, block.dwBufferLength);
    }

    void TakeOutsideVolume() {
        const std::optional<std::uint32_t> outside = sink_->TakeOutsideVolume();
        if (!outside)
            return;
        {
            const std::lock_guard lock(mutex_);
            volume_ = *outside;
        }
        Notify(MM_WOM_VOLUME, 0);
    }

    // Where the head block ends in the bytes handed to the sink.
    std::uint64_t HeadEnd(const std::vector<WAVEHDR*>& queue) const {
        return handedEnds_.empty() ? handedBytes_ + queue.front()->dwBufferLength - headOffset_
                                   : handedEnds_.front();
    }

    // The head block plays out in time what was not heard of it; the blocks after it go to the
    // server again from their start once it is back, as none of them was heard.
    void Lose(const SinkStatus& status, const std::vector<WAVEHDR*>& queue) {
        sink_->Close();
        {
            const std::lock_guard lock(mutex_);
            lost_ = true;
        }
        nextAttempt_ = Clock::now() + RetryInterval;
        if (!queue.empty()) {
            const std::uint64_t end = HeadEnd(queue);
            const std::uint64_t unheard = std::min<std::uint64_t>(end - std::min(end, played_),
                                                                  queue.front()->dwBufferLength);
            headDoneAt_ = Clock::now() + PlayingTime(unheard);
        }
        ForgetHanded();
        std::cerr << "sonrel: sound server lost: " + status.reason + "; retrying\n";
        Notify(MM_WOM_OUTPUT_LOST, 0);
    }

    // Returns blocks at the pace they would play while the output is lost, and tries to reach it
    // again; once it is back, the block after the one in hand goes to it. Ends with the lock held.
    void Recover(const std::vector<WAVEHDR*>& queue, std::unique_lock<std::mutex>& lock) {
        Clock::time_point now = Clock::now();
        if (!headDoneAt_ && !queue.empty())
            headDoneAt_ = now + PlayingTime(queue.front()->dwBufferLength);
        if (headDoneAt_ && now >= *headDoneAt_) {
            headDoneAt_.reset();
            CompleteHead(queue.front());
            return lock.lock();
        }
        if (lost_ && now >= nextAttempt_) {
            nextAttempt_ = now + RetryInterval;
            const Clock::time_point until =
                std::min(now + AttemptTimeout, headDoneAt_.value_or(Clock::time_point::max()));
            const bool back = sink_->Open(format_, until).Ok();
            if (back) {
                std::cerr << "sonrel: sound server back\n";
                Notify(MM_WOM_OUTPUT_BACK, 0);
            }
            lock.lock();
            lost_ = !back;
            return;
        }
        Clock::time_point wakeAt = headDoneAt_.value_or(Clock::time_point::max());
        if (lost_)
            wakeAt = std::min(wakeAt, nextAttempt_);
        lock.lock();
        wake_.wait_until(lock, wakeAt, [&] {
            return closing_ || ResetPending() || newName_ || newVolume_ ||
                   queue_.size() != queue.size();
        });
    }

    std::chrono::microseconds PlayingTime(std::uint64_t bytes) const {
        const std::uint64_t perSecond = std::max<std::uint64_t>(format_.BytesPerSecond(), 1);
        return std::chrono::microseconds(bytes * 1'000'000 / perSecond);
    }

    void ForgetHanded() {
        handedEnds_.clear();
        headOffset_ = 0;
        if (lost_) { // a new connection counts from 0
            handedBytes_ = 0;
            played_ = 0;
        } else {
            played_ = handedBytes_;
        }
    }

    // Returns the head block unless a reset has come, which returns it with the rest.
    bool CompleteHead(WAVEHDR* block) {
        {
            const std::lock_guard lock(mutex_);
            if (ResetPending() || queue_.empty() || queue_.front() != block)
                return false;
            queue_.pop_front();
            MarkDone(*block);
        }
        Notify(MM_WOM_DONE, reinterpret_cast<LPARAM>(block));
        return true;
    }

    void ReturnAllBlocks(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t handled = resetsRequested_;
        std::deque<WAVEHDR*> returned;
        returned.swap(queue_);
        for (WAVEHDR* block : returned)
            MarkDone(*block);
        lock.unlock();
        if (!lost_)
            sink_->Flush();
        headDoneAt_.reset();
        ForgetHanded();
        for (WAVEHDR* block : returned)
            Notify(MM_WOM_DONE, reinterpret_cast<LPARAM>(block));
        lock.lock();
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
    const SinkFormat format_;
    std::thread thread_;
    std::chrono::microseconds heardDelay_{}; // written before the open is reported

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable resetDone_;
    std::deque<WAVEHDR*> queue_; // written and not yet returned, oldest first
    std::uint64_t resetsRequested_ = 0;
    std::uint64_t resetsDone_ = 0;
    bool closing_ = false;
    std::optional<std::string> newName_; // for the sink, not yet handed to it
    DWORD volume_ = FullVolume;
    bool newVolume_ = false;         // volume_ is not yet handed to the sink or the scaler
    bool sinkSetsVolume_ = false;    // the sink applies the volume itself
    std::unique_ptr<WaveSink> sink_; // set and cleared under the lock, called by the device thread

    // The device thread's own, in the count of bytes handed to the sink since it was opened.
    std::uint64_t handedBytes_ = 0;
    std::deque<std::uint64_t> handedEnds_; // where each block handed whole ends, from the head
    std::size_t headOffset_ = 0;           // handed bytes of the first block not handed whole
    std::uint64_t played_ = 0;
    bool lost_ = false; // written under the lock, so other threads may read it under it too
    std::optional<Clock::time_point> headDoneAt_; // the head block, played out in time only
    Clock::time_point nextAttempt_;
    VolumeScaler scaler_;
    std::string scaled_;                  // the block being handed, scaled
    const WAVEHDR* scaledFrom_ = nullptr; // the block scaled_ holds, while it is being handed
};

struct DeviceRegistry {
    std::mutex mutex;
    std::map<HWAVEOUT, std::shared_ptr<Device>> devices;
    HWAVEOUT lastHandle = 0;
    WaveSinkFactory sinkFactory;
};

// Never destroyed: a device left open at exit must not be torn down under its own thread.
DeviceRegistry& Devices() {
    static auto* registry = new DeviceRegistry;
    return *registry;
}

std::shared_ptr<Device> FindDevice(HWAVEOUT handle) {
    DeviceRegistry& registry = Devices();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.devices.find(handle);
    return found == registry.devices.end() ? nullptr : found->second;
}

WaveSinkFactory ChosenSink() {
    DeviceRegistry& registry = Devices();
    const std::lock_guard lock(registry.mutex);
    return registry.sinkFactory;
}

// Empty when the description is consistent integer PCM; the sink says whether it can play it.
std::string WaveFormatProblem(const WAVEFORMATEX& format) {
    const std::string unsupported = "unsupported sample format: ";
    if (format.wFormatTag != WAVE_FORMAT_PCM)
        return unsupported + "format tag " + std::to_string(format.wFormatTag) + " is not PCM";
    if (format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8)
        return unsupported + "block alignment " + std::to_string(format.nBlockAlign) +
               " does not match the channels and bits";
    if (format.nAvgBytesPerSec != std::uint64_t{format.nBlockAlign} * format.nSamplesPerSec)
        return unsupported + "bytes per second do not match the block alignment and rate";
    return {};
}

MMRESULT OpenResult(SinkStatus::Code code) {
    switch (code) {
    case SinkStatus::Code::Ok:
        return MMSYSERR_NOERROR;
    case SinkStatus::Code::BadFormat:
        return WAVERR_BADFORMAT;
    case SinkStatus::Code::NoMemory:
        return MMSYSERR_NOMEM;
    case SinkStatus::Code::OutputLost:
        break;
    }
    return MMSYSERR_NODRIVER;
}

bool ValidHeader(const WAVEHDR* header, UINT headerSize) {
    return header != nullptr && headerSize == sizeof(WAVEHDR);
}

thread_local std::string lastOpenError;

MMRESULT FailOpen(MMRESULT result, std::string reason) {
    lastOpenError = std::move(reason);
    return result;
}

} // namespace

WaveSinkFactory SetWaveSinkFactory(WaveSinkFactory factory) {
    DeviceRegistry& registry = Devices();
    const std::lock_guard lock(registry.mutex);
    std::swap(registry.sinkFactory, factory);
    return factory;
}

ScopedWaveSinkFactory::ScopedWaveSinkFactory(WaveSinkFactory factory)
    : previous_(SetWaveSinkFactory(std::move(factory))) {}

ScopedWaveSinkFactory::~ScopedWaveSinkFactory() {
    SetWaveSinkFactory(std::move(previous_));
}

std::string SinkFormatProblem(const SinkFormat& format) {
    const std::string unsupported = "unsupported sample format: ";
    if (format.channels == 0)
        return unsupported + "no channels";
    switch (format.bitsPerSample) {
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return unsupported + std::to_string(format.bitsPerSample) + " bits per sample";
    }
    if (format.framesPerSecond == 0)
        return unsupported + "0 samples per second";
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

    if (std::string problem = WaveFormatProblem(*format); !problem.empty())
        return FailOpen(WAVERR_BADFORMAT, std::move(problem));
    WaveSinkFactory factory = ChosenSink();
    if (!factory)
        return FailOpen(MMSYSERR_NODRIVER, "no sound output was chosen");

    DeviceRegistry& registry = Devices();
    HWAVEOUT opened = 0;
    {
        const std::lock_guard lock(registry.mutex);
        opened = ++registry.lastHandle;
    }
    // Running before it is listed, so no call on the new handle can find it half made.
    auto device = std::make_shared<Device>(
        opened, window,
        SinkFormat{format->nChannels, format->nSamplesPerSec, format->wBitsPerSample});
    if (const SinkStatus status = device->Start(std::move(factory)); !status.Ok())
        return FailOpen(OpenResult(status.code), status.reason);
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
    const MMRESULT closed = device->Close();
    if (closed == MMSYSERR_NOERROR) {
        DeviceRegistry& registry = Devices();
        const std::lock_guard lock(registry.mutex);
        registry.devices.erase(handle);
    }
    return closed;
}

MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
    const std::shared_ptr<Device> device = FindDevice(handle);
    return device ? device->SetVolume(volume) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutGetVolume(HWAVEOUT handle, DWORD* volume) {
    if (volume == nullptr)
        return MMSYSERR_INVALPARAM;
    const std::shared_ptr<Device> device = FindDevice(handle);
    return device ? device->GetVolume(*volume) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutSetStreamName(HWAVEOUT handle, const std::string& name) {
    const std::shared_ptr<Device> device = FindDevice(handle);
    return device ? device->SetStreamName(name) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutGetHeardDelay(HWAVEOUT handle, std::chrono::microseconds& delay) {
    const std::shared_ptr<Device> device = FindDevice(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    delay = device->HeardDelay();
    return MMSYSERR_NOERROR;
}

std::string waveOutOpenErrorText() {
    return lastOpenError;
}

} // namespace sonrel
