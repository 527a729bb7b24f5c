#include "platform/PulseSink.h"

#include <algorithm>
#include <pulse/pulseaudio.h>
#include <string_view>

namespace sonrel {
namespace {

// A server that does not answer must not hold up the opening thread for longer than this.
constexpr pa_usec_t OpenTimeoutUs = 1'200'000;
constexpr pa_usec_t FlushTimeoutUs = 500'000;
// The server holds little sound, so a reset is heard at once although blocks are a second long.
constexpr pa_usec_t ServerBufferUs = 200'000;
constexpr pa_usec_t StartAfterUs = 20'000;

void SignalLoop(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_signal(loop, 0);
}

void SignalContext(pa_context* /*context*/, void* loop) {
    SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}
void SignalStream(pa_stream* /*stream*/, void* loop) {
    SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}
void SignalStreamRequest(pa_stream* /*stream*/, std::size_t /*bytes*/, void* loop) {
    SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}
void SignalDone(pa_stream* /*stream*/, int /*success*/, void* loop) {
    SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}

pa_sample_format_t SampleFormat(std::uint16_t bitsPerSample) {
    switch (bitsPerSample) {
    case 8:
        return PA_SAMPLE_U8;
    case 16:
        return PA_SAMPLE_S16LE;
    case 24:
        return PA_SAMPLE_S24LE;
    case 32:
        return PA_SAMPLE_S32LE;
    default:
        return PA_SAMPLE_INVALID;
    }
}

class PulseSink final : public WaveSink {
public:
    PulseSink() : loop_(pa_threaded_mainloop_new()) {}
    ~PulseSink() override {
        Close();
        if (loop_ != nullptr)
            pa_threaded_mainloop_free(loop_);
    }
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    MMRESULT Open(const WAVEFORMATEX& format, std::string& error) override;
    bool Write(const char* data, std::size_t bytes, const std::atomic<bool>& cancelled) override;
    void Flush() override;
    void Close() override;

private:
    // Every use of the context or the stream goes through one of these, so none can happen
    // without the main loop's lock.
    class Locked {
    public:
        explicit Locked(PulseSink& sink) : sink_(sink) { pa_threaded_mainloop_lock(sink_.loop_); }
        ~Locked() { pa_threaded_mainloop_unlock(sink_.loop_); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        pa_context* Context() const { return sink_.context_; }
        pa_stream* Stream() const { return sink_.stream_; }
        pa_threaded_mainloop* Loop() const { return sink_.loop_; }
        void Wait() const { pa_threaded_mainloop_wait(sink_.loop_); }

    private:
        PulseSink& sink_;
    };

    // Wakes the waiter once the time is up, so no wait on the server is endless.
    class Deadline {
    public:
        Deadline(const Locked& lock, pa_usec_t atUs)
            : lock_(lock),
              event_(pa_context_rttime_new(lock.Context(), atUs, &Deadline::Expire, this)) {}
        ~Deadline() {
            if (event_ != nullptr)
                pa_threaded_mainloop_get_api(lock_.Loop())->time_free(event_);
        }
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

        bool Passed() const { return passed_; }
        void Wait() const { lock_.Wait(); }

    private:
        static void Expire(pa_mainloop_api* /*api*/, pa_time_event* /*event*/,
                           const struct timeval* /*time*/, void* self) {
            auto* deadline = static_cast<Deadline*>(self);
            deadline->passed_ = true;
            SignalLoop(deadline->lock_.Loop());
        }

        const Locked& lock_;
        bool passed_ = false;
        pa_time_event* event_;
    };

    enum class Progress { Pending, Ready, Failed };
    // Waits for the server until progress() says ready or failed, or the deadline passes.
    template <typename ProgressOf>
    MMRESULT Await(const Locked& lock, pa_usec_t deadlineUs, ProgressOf progress,
                   std::string& error);
    MMRESULT Connect(const Locked& lock, pa_usec_t deadlineUs, std::string& error);
    MMRESULT StartStream(const Locked& lock, const WAVEFORMATEX& format, pa_usec_t deadlineUs,
                         std::string& error);
    bool StreamReady(const Locked& lock) const {
        return pa_stream_get_state(lock.Stream()) == PA_STREAM_READY;
    }
    bool WriteFrames(const Locked& lock, std::string_view bytes,
                     const std::atomic<bool>& cancelled);
    std::string LastError(const Locked& lock) const {
        return pa_strerror(pa_context_errno(lock.Context()));
    }

    pa_threaded_mainloop* const loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::size_t frameBytes_ = 1;
    std::string partialFrame_; // the bytes of a block that ended inside a frame
};

MMRESULT PulseSink::Open(const WAVEFORMATEX& format, std::string& error) {
    if (error = PcmFormatProblem(format); !error.empty())
        return WAVERR_BADFORMAT;
    if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
        error = "cannot start the sound server connection";
        return MMSYSERR_NOMEM;
    }
    const pa_usec_t deadlineUs = pa_rtclock_now() + OpenTimeoutUs;
    MMRESULT result = MMSYSERR_NOERROR;
    {
        const Locked lock(*this);
        result = Connect(lock, deadlineUs, error);
        if (result == MMSYSERR_NOERROR)
            result = StartStream(lock, format, deadlineUs, error);
    }
    if (result != MMSYSERR_NOERROR)
        Close();
    return result;
}

MMRESULT PulseSink::Connect(const Locked& lock, pa_usec_t deadlineUs, std::string& error) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Sonrel");
    if (context_ == nullptr) {
        error = "cannot make a sound server connection";
        return MMSYSERR_NOMEM;
    }
    pa_context_set_state_callback(context_, &SignalContext, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = LastError(lock);
        return MMSYSERR_NODRIVER;
    }
    return Await(
        lock, deadlineUs,
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY   ? Progress::Ready
                   : PA_CONTEXT_IS_GOOD(state) ? Progress::Pending
                                               : Progress::Failed;
        },
        error);
}

MMRESULT PulseSink::StartStream(const Locked& lock, const WAVEFORMATEX& format,
                                pa_usec_t deadlineUs, std::string& error) {
    const pa_sample_spec spec{SampleFormat(format.wBitsPerSample), format.nSamplesPerSec,
                              static_cast<std::uint8_t>(format.nChannels)};
    pa_channel_map channels{};
    if (format.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec) ||
        pa_channel_map_init_extend(&channels, spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr) {
        error = "unsupported sample format: the sound server cannot play it";
        return WAVERR_BADFORMAT;
    }
    frameBytes_ = pa_frame_size(&spec);
    stream_ = pa_stream_new(context_, "Sonrel playback", &spec, &channels);
    if (stream_ == nullptr) {
        error = LastError(lock);
        return WAVERR_BADFORMAT;
    }
    pa_stream_set_state_callback(stream_, &SignalStream, loop_);
    pa_stream_set_write_callback(stream_, &SignalStreamRequest, loop_);

    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(ServerBufferUs, &spec));
    buffer.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(StartAfterUs, &spec));
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0) {
        error = LastError(lock);
        return MMSYSERR_NODRIVER;
    }
    return Await(
        lock, deadlineUs,
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY   ? Progress::Ready
                   : PA_STREAM_IS_GOOD(state) ? Progress::Pending
                                              : Progress::Failed;
        },
        error);
}

template <typename ProgressOf>
MMRESULT PulseSink::Await(const Locked& lock, pa_usec_t deadlineUs, ProgressOf progress,
                          std::string& error) {
    Deadline deadline(lock, deadlineUs);
    for (;;) {
        switch (progress()) {
        case Progress::Ready:
            return MMSYSERR_NOERROR;
        case Progress::Failed:
            error = LastError(lock);
            return MMSYSERR_NODRIVER;
        case Progress::Pending:
            break;
        }
        if (deadline.Passed()) {
            error = "the sound server does not answer";
            return MMSYSERR_NODRIVER;
        }
        deadline.Wait();
    }
}

bool PulseSink::Write(const char* data, std::size_t bytes, const std::atomic<bool>& cancelled) {
    const Locked lock(*this);
    std::string_view rest(data, bytes);
    // The server takes whole frames only; a frame split between blocks goes out whole.
    if (!partialFrame_.empty()) {
        const std::size_t missing = frameBytes_ - partialFrame_.size();
        partialFrame_.append(rest.substr(0, missing));
        rest.remove_prefix(std::min(missing, rest.size()));
        if (partialFrame_.size() < frameBytes_)
            return true;
        const std::string frame = std::move(partialFrame_);
        partialFrame_.clear();
        if (!WriteFrames(lock, frame, cancelled))
            return false;
    }
    const std::size_t wholeBytes = rest.size() / frameBytes_ * frameBytes_;
    if (!WriteFrames(lock, rest.substr(0, wholeBytes), cancelled))
        return false;
    partialFrame_ = rest.substr(wholeBytes);
    return true;
}

// Hands the bytes over piece by piece, as fast as the server asks for them.
bool PulseSink::WriteFrames(const Locked& lock, std::string_view bytes,
                            const std::atomic<bool>& cancelled) {
    while (!bytes.empty()) {
        if (cancelled || !StreamReady(lock))
            return false;
        const std::size_t writable = pa_stream_writable_size(lock.Stream());
        if (writable == static_cast<std::size_t>(-1))
            return false;
        const std::size_t piece = std::min(writable, bytes.size()) / frameBytes_ * frameBytes_;
        if (piece == 0) {
            lock.Wait();
            continue;
        }
        if (pa_stream_write(lock.Stream(), bytes.data(), piece, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return false;
        bytes.remove_prefix(piece);
    }
    return true;
}

void PulseSink::Flush() {
    const Locked lock(*this);
    SignalLoop(loop_); // a Write waiting for room sees it is cancelled
    partialFrame_.clear();
    if (stream_ == nullptr || !StreamReady(lock))
        return;
    pa_operation* flushing = pa_stream_flush(stream_, &SignalDone, loop_);
    if (flushing == nullptr)
        return;
    // Waiting for the answer means the server has dropped the sound once the reset returns.
    Deadline deadline(lock, pa_rtclock_now() + FlushTimeoutUs);
    while (pa_operation_get_state(flushing) == PA_OPERATION_RUNNING && StreamReady(lock) &&
           !deadline.Passed())
        deadline.Wait();
    pa_operation_unref(flushing);
}

void PulseSink::Close() {
    if (loop_ == nullptr)
        return;
    {
        const Locked lock(*this);
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop_);
}

} // namespace

std::unique_ptr<WaveSink> MakePulseSink() {
    return std::make_unique<PulseSink>();
}

} // namespace sonrel
