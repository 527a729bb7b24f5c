#include "platform/PulseSink.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <pulse/pulseaudio.h>
#include <string>
#include <string_view>
#include <utility>

namespace sonrel {
namespace {

// The server holds both of the player's one-second blocks, with room for the sink's own share,
// and asks for more in large pieces, so this side wakes a few times a second.
constexpr pa_usec_t ServerBufferUs = 2'250'000;
constexpr pa_usec_t RequestUs = 1'000'000;
constexpr pa_usec_t StartAfterUs = 10'000;
// No answer about the stream (a flush, a position) is awaited longer than this.
constexpr pa_usec_t AnswerTimeoutUs = 1'000'000;
// Bounds on one sleep until a block should have been heard: the estimate is checked again after.
constexpr pa_usec_t ShortestSleepUs = 2'000;
constexpr pa_usec_t LongestSleepUs = 1'000'000;
// An answer this recent, run on at the playing rate, is good enough to plan the next sleep.
constexpr pa_usec_t FreshAnswerUs = 50'000;

// How the sound server's listings and volume controls name and sort the player's stream.
constexpr char ApplicationName[] = "Sonrel Wave Player";
constexpr char ApplicationId[] = "sonrel"; // the desktop file's name, so desktops find its icon
constexpr char ApplicationIcon[] = "sonrel";
constexpr char MediaRole[] = "music";

using Properties = std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)>;

// Values must be UTF-8, or the server refuses them.
Properties MakeProperties(std::initializer_list<std::pair<const char*, const char*>> entries) {
    Properties properties(pa_proplist_new(), &pa_proplist_free);
    for (const auto& [key, value] : entries)
        pa_proplist_sets(properties.get(), key, value);
    return properties;
}

// File names are bytes; the server takes UTF-8 only.
std::string Utf8(const std::string& bytes) {
    char* filtered = pa_utf8_filter(bytes.c_str());
    std::string text = filtered == nullptr ? std::string() : filtered;
    pa_xfree(filtered);
    return text;
}

void SignalLoop(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_signal(loop, 0);
}

void SignalContext(pa_context* /*context*/, void* loop) {
    SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}
void SignalStream(pa_stream* /*stream*/, void* loop) {
    SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}
void SignalDone(pa_stream* /*stream*/, int /*success*/, void* loop) {
    SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}

pa_usec_t RtTimeAt(WaveSink::Clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(until - WaveSink::Clock::now());
    return pa_rtclock_now() + static_cast<pa_usec_t>(std::max<std::int64_t>(left.count(), 0));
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
        if (loop_ == nullptr)
            return;
        Close();
        if (started_)
            pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    SinkStatus Open(const SinkFormat& format, Clock::time_point until) override;
    SinkStatus Write(std::string_view bytes, std::size_t& taken) override;
    SinkStatus Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) override;
    void Flush() override;
    void Close() override;
    void SetStreamName(const std::string& name) override;
    void Wake() override;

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

        bool Passed() const { return passed_ || event_ == nullptr; }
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
    // Waits for the server until progress() says ready or failed, the deadline passes or Wake.
    template <typename ProgressOf>
    SinkStatus Await(const Locked& lock, pa_usec_t deadlineUs, ProgressOf progress);
    SinkStatus Connect(const Locked& lock, pa_usec_t deadlineUs);
    void LearnWhetherRenamesAreHeard(const Locked& lock, pa_usec_t deadlineUs);
    SinkStatus StartStream(const Locked& lock, const SinkFormat& format, pa_usec_t deadlineUs);
    // Until the operation is done; false if it failed, took too long or (if `wakeable`) Wake.
    bool Finish(const Locked& lock, pa_operation* operation, bool wakeable);
    // Asks the server how far it has played; false if no answer came.
    bool RefreshPlayed(const Locked& lock);
    bool StreamReady(const Locked& lock) const {
        return lock.Stream() != nullptr && pa_stream_get_state(lock.Stream()) == PA_STREAM_READY;
    }
    std::size_t Writable(const Locked& lock) const;
    bool WriteFrames(const Locked& lock, std::string_view frames);
    // Wakes the device thread for room only when it waits for some.
    static void RoomOpened(pa_stream* /*stream*/, std::size_t /*bytes*/, void* self) {
        auto* sink = static_cast<PulseSink*>(self);
        if (sink->wantRoom_)
            SignalLoop(sink->loop_);
    }
    SinkStatus Lost(const Locked& lock) const {
        return {SinkStatus::Code::OutputLost, lock.Context() == nullptr
                                                  ? "not connected"
                                                  : pa_strerror(pa_context_errno(lock.Context()))};
    }

    pa_threaded_mainloop* const loop_;
    bool started_ = false;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string streamName_ = ApplicationName; // UTF-8, given to every stream made
    bool renamesLive_ = false;                 // a stream may be renamed while it plays
    pa_sample_spec spec_{};
    std::size_t frameBytes_ = 1;
    std::string partialFrame_;     // the bytes of a block that ended inside a frame
    std::uint64_t taken_ = 0;      // every byte taken since Open, the partial frame's too
    std::int64_t indexOffset_ = 0; // the server's stream index of taken byte 0, moved by flushes
    std::uint64_t played_ = 0;
    pa_usec_t answeredAtUs_ = 0; // when the server last said how far it has played
    bool woken_ = false;         // set by Wake from any thread, under the lock
    bool wantRoom_ = false;
};

SinkStatus PulseSink::Open(const SinkFormat& format, Clock::time_point until) {
    if (std::string problem = SinkFormatProblem(format); !problem.empty())
        return {SinkStatus::Code::BadFormat, std::move(problem)};
    if (loop_ == nullptr || (!started_ && pa_threaded_mainloop_start(loop_) < 0))
        return {SinkStatus::Code::NoMemory, "cannot start the sound server connection"};
    started_ = true;
    const pa_usec_t deadlineUs = RtTimeAt(until);
    SinkStatus status;
    {
        const Locked lock(*this);
        status = Connect(lock, deadlineUs);
        if (status.Ok())
            status = StartStream(lock, format, deadlineUs);
    }
    if (!status.Ok())
        Close();
    return status;
}

SinkStatus PulseSink::Connect(const Locked& lock, pa_usec_t deadlineUs) {
    const Properties application =
        MakeProperties({{PA_PROP_APPLICATION_ID, ApplicationId},
                        {PA_PROP_APPLICATION_ICON_NAME, ApplicationIcon}});
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), ApplicationName,
                                            application.get());
    if (context_ == nullptr)
        return {SinkStatus::Code::NoMemory, "cannot make a sound server connection"};
    pa_context_set_state_callback(context_, &SignalContext, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Lost(lock);
    const SinkStatus connected = Await(lock, deadlineUs, [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY   ? Progress::Ready
               : PA_CONTEXT_IS_GOOD(state) ? Progress::Pending
                                           : Progress::Failed;
    });
    if (connected.Ok())
        LearnWhetherRenamesAreHeard(lock, deadlineUs);
    return connected;
}

// PipeWire's pulse service drops sound when a playing stream's properties change: there a
// stream keeps the name it had when its first bytes went out.
void PulseSink::LearnWhetherRenamesAreHeard(const Locked& lock, pa_usec_t deadlineUs) {
    renamesLive_ = false;
    pa_operation* asking = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* self) {
            auto* sink = static_cast<PulseSink*>(self);
            sink->renamesLive_ = info != nullptr && info->server_name != nullptr &&
                                 std::strstr(info->server_name, "PipeWire") == nullptr;
            SignalLoop(sink->loop_);
        },
        this);
    if (asking == nullptr)
        return;
    Await(lock, deadlineUs, [asking] {
        return pa_operation_get_state(asking) == PA_OPERATION_RUNNING ? Progress::Pending
                                                                      : Progress::Ready;
    });
    pa_operation_cancel(asking);
    pa_operation_unref(asking);
}

SinkStatus PulseSink::StartStream(const Locked& lock, const SinkFormat& format,
                                  pa_usec_t deadlineUs) {
    spec_ = {SampleFormat(format.bitsPerSample), format.framesPerSecond,
             static_cast<std::uint8_t>(format.channels)};
    pa_channel_map channels{};
    const std::string refused = "unsupported sample format: the sound server cannot play it";
    if (format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec_) ||
        pa_channel_map_init_extend(&channels, spec_.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr)
        return {SinkStatus::Code::BadFormat, refused};
    frameBytes_ = pa_frame_size(&spec_);
    const Properties media = MakeProperties(
        {{PA_PROP_MEDIA_ROLE, MediaRole}, {PA_PROP_MEDIA_NAME, streamName_.c_str()}});
    stream_ = pa_stream_new_with_proplist(context_, nullptr, &spec_, &channels, media.get());
    if (stream_ == nullptr)
        return {SinkStatus::Code::BadFormat, refused};
    pa_stream_set_state_callback(stream_, &SignalStream, loop_);
    pa_stream_set_write_callback(stream_, &PulseSink::RoomOpened, this);

    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(ServerBufferUs, &spec_));
    buffer.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(StartAfterUs, &spec_));
    buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(RequestUs, &spec_));
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0)
        return Lost(lock);
    return Await(lock, deadlineUs, [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY   ? Progress::Ready
               : PA_STREAM_IS_GOOD(state) ? Progress::Pending
                                          : Progress::Failed;
    });
}

template <typename ProgressOf>
SinkStatus PulseSink::Await(const Locked& lock, pa_usec_t deadlineUs, ProgressOf progress) {
    Deadline deadline(lock, deadlineUs);
    for (;;) {
        switch (progress()) {
        case Progress::Ready:
            return {};
        case Progress::Failed:
            return Lost(lock);
        case Progress::Pending:
            break;
        }
        if (deadline.Passed())
            return {SinkStatus::Code::OutputLost, "the sound server does not answer"};
        if (std::exchange(woken_, false))
            return {SinkStatus::Code::OutputLost, "interrupted"};
        deadline.Wait();
    }
}

bool PulseSink::Finish(const Locked& lock, pa_operation* operation, bool wakeable) {
    if (operation == nullptr)
        return false;
    {
        const Deadline deadline(lock, pa_rtclock_now() + AnswerTimeoutUs);
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && StreamReady(lock) &&
               !deadline.Passed() && !(wakeable && woken_))
            deadline.Wait();
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool PulseSink::RefreshPlayed(const Locked& lock) {
    if (!Finish(lock, pa_stream_update_timing_info(lock.Stream(), &SignalDone, loop_), true))
        return false;
    pa_usec_t heardUs = 0;
    if (pa_stream_get_time(lock.Stream(), &heardUs) < 0)
        return false;
    answeredAtUs_ = pa_rtclock_now();
    // Rounded to the nearest frame, so the last frame of a stream that ran dry counts as heard.
    const std::int64_t frames =
        static_cast<std::int64_t>((std::uint64_t{heardUs} * spec_.rate + 500'000) / 1'000'000);
    const std::int64_t heard = frames * static_cast<std::int64_t>(frameBytes_) - indexOffset_;
    const std::uint64_t whole = taken_ - partialFrame_.size();
    played_ = std::max(played_, std::min<std::uint64_t>(std::max<std::int64_t>(heard, 0), whole));
    // A frame split between blocks is heard with the next block, if one comes; the block that
    // ends inside it is done once all before it is heard.
    if (played_ >= whole)
        played_ = taken_;
    return true;
}

std::size_t PulseSink::Writable(const Locked& lock) const {
    const std::size_t writable = pa_stream_writable_size(lock.Stream());
    return writable == static_cast<std::size_t>(-1) ? 0 : writable;
}

bool PulseSink::WriteFrames(const Locked& lock, std::string_view frames) {
    return frames.empty() || pa_stream_write(lock.Stream(), frames.data(), frames.size(), nullptr,
                                             0, PA_SEEK_RELATIVE) == 0;
}

SinkStatus PulseSink::Write(std::string_view bytes, std::size_t& taken) {
    const Locked lock(*this);
    taken = 0;
    if (!StreamReady(lock))
        return Lost(lock);
    std::size_t room = Writable(lock) / frameBytes_ * frameBytes_;
    // The server takes whole frames only; a frame split between blocks goes out whole.
    if (!partialFrame_.empty()) {
        const std::size_t missing = std::min(frameBytes_ - partialFrame_.size(), bytes.size());
        if (partialFrame_.size() + missing == frameBytes_) {
            if (room == 0)
                return {};
            if (!WriteFrames(lock, partialFrame_ + std::string(bytes.substr(0, missing))))
                return Lost(lock);
            partialFrame_.clear();
            room -= frameBytes_;
        } else {
            partialFrame_.append(bytes.substr(0, missing));
        }
        bytes.remove_prefix(missing);
        taken = missing;
    }
    const std::size_t wholeBytes = bytes.size() / frameBytes_ * frameBytes_;
    const std::size_t piece = std::min(room, wholeBytes);
    if (!WriteFrames(lock, bytes.substr(0, piece)))
        return Lost(lock);
    taken += piece;
    if (piece == wholeBytes && piece < bytes.size()) {
        partialFrame_.assign(bytes.substr(piece));
        taken = taken + bytes.size() - piece;
    }
    taken_ += taken;
    return {};
}

SinkStatus PulseSink::Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) {
    const Locked lock(*this);
    const auto roomOpen = [&] { return forRoom && Writable(lock) >= frameBytes_; };
    wantRoom_ = forRoom;
    for (;;) {
        if (!StreamReady(lock))
            return Lost(lock);
        if (std::exchange(woken_, false) || roomOpen())
            break;
        const pa_usec_t sinceUs = pa_rtclock_now() - answeredAtUs_;
        std::uint64_t estimate = played_ + pa_usec_to_bytes(sinceUs, &spec_);
        if (sinceUs >= FreshAnswerUs || estimate >= target) {
            if (!RefreshPlayed(lock))
                continue;
            if (played_ >= target)
                break;
            estimate = played_;
        }
        // A little past the estimate, so that the next answer most likely confirms it.
        const pa_usec_t leftUs =
            std::clamp<pa_usec_t>(pa_bytes_to_usec(target - estimate, &spec_) + ShortestSleepUs,
                                  ShortestSleepUs, LongestSleepUs);
        const Deadline deadline(lock, pa_rtclock_now() + leftUs);
        while (!deadline.Passed() && !woken_ && StreamReady(lock) && !roomOpen())
            deadline.Wait();
    }
    played = played_;
    return {};
}

void PulseSink::Flush() {
    const Locked lock(*this);
    partialFrame_.clear();
    played_ = taken_;
    answeredAtUs_ = 0;
    if (!StreamReady(lock) || !Finish(lock, pa_stream_flush(stream_, &SignalDone, loop_), false))
        return;
    // The server goes on from its read position; the bytes taken next start there.
    if (!Finish(lock, pa_stream_update_timing_info(stream_, &SignalDone, loop_), false))
        return;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream_); timing != nullptr)
        indexOffset_ = (timing->write_index_corrupt ? timing->read_index : timing->write_index) -
                       static_cast<std::int64_t>(taken_);
}

void PulseSink::Close() {
    if (loop_ == nullptr)
        return;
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
    partialFrame_.clear();
    taken_ = 0;
    indexOffset_ = 0;
    played_ = 0;
    answeredAtUs_ = 0;
}

void PulseSink::SetStreamName(const std::string& name) {
    const Locked lock(*this);
    streamName_ = Utf8(name);
    // Before its first byte a stream has no sound to drop.
    if (!StreamReady(lock) || (!renamesLive_ && taken_ > 0))
        return; // the next stream made carries it
    const Properties media = MakeProperties({{PA_PROP_MEDIA_NAME, streamName_.c_str()}});
    // Nothing waits on the answer: a name the server missed costs no sound.
    if (pa_operation* operation = pa_stream_proplist_update(lock.Stream(), PA_UPDATE_REPLACE,
                                                            media.get(), nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseSink::Wake() {
    if (loop_ == nullptr)
        return;
    const Locked lock(*this);
    woken_ = true;
    SignalLoop(loop_);
}

} // namespace

std::unique_ptr<WaveSink> MakePulseSink() {
    return std::make_unique<PulseSink>();
}

} // namespace sonrel
