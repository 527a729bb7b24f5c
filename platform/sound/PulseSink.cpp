#include "platform/sound/PulseSink.h"

#include "platform/sound/VolumeScaler.h"
#include "platform/sound/WakeEvent.h"
#include "platform/sound/WholeFrames.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonrel {
namespace {

// The server holds both of the player's one-second blocks, with room for the sink's own share,
// and asks for more in large pieces, so this side wakes a few times a second.
constexpr pa_usec_t ServerBufferUs = 2'250'000;
constexpr pa_usec_t RequestUs = 1'000'000;
constexpr pa_usec_t StartAfterUs = 10'000;

using Clock = WaveSink::Clock;
using namespace std::chrono_literals;
// A server that leaves a question unanswered this long is lost: longer than the two seconds of
// sound it holds, so an answer slowed by load costs no reconnection while sound is still queued,
// and short enough that a hung server is reported within seconds.
constexpr auto NoAnswerTimeout = 3s;
// A reset waits for the server to drop its sound at most this long from the oldest question the
// server has left unanswered, so not at all once it has kept one waiting that long.
constexpr auto FlushTimeout = 1s;
// Bounds on one sleep until a block should have been heard: the server is asked only after it.
constexpr auto ShortestSleep = 2ms;
constexpr auto LongestSleep = 1s;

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

// The wave output's volume as the server's, channel by channel: the first channel is left, the
// others right.
pa_cvolume ServerVolume(std::uint32_t volume, std::uint8_t channels) {
    pa_cvolume server{};
    server.channels = channels;
    for (std::uint8_t channel = 0; channel < channels; ++channel) {
        const std::uint16_t word = channel == 0 ? volume & 0xFFFFu : volume >> 16;
        server.values[channel] = pa_sw_volume_from_linear(word / 65535.0);
    }
    return server;
}

std::uint32_t WaveVolume(const pa_cvolume& server) {
    const auto word = [&](unsigned channel) {
        const double linear = pa_sw_volume_to_linear(server.values[channel]);
        return static_cast<std::uint32_t>(std::lround(std::clamp(linear, 0.0, 1.0) * 65535.0));
    };
    return word(0) | word(server.channels > 1 ? 1 : 0) << 16;
}

// Runs libpulse's main loop on the device thread, the one thread that calls a sink, so a block
// costs no hand-over between threads. While it sleeps until a block should have been heard, what
// the server says waits in the socket and is read with the answer asked for then: one wake-up
// for both. A hang-up still ends the sleep at once.
class PulseSink final : public WaveSink {
public:
    PulseSink() : loop_(pa_mainloop_new()) {
        if (loop_ == nullptr || !wake_.Ok())
            return;
        pa_mainloop_set_poll_func(loop_, &PulseSink::Poll, this);
        pa_mainloop_api* api = pa_mainloop_get_api(loop_);
        wakeEvent_ = api->io_new(api, wake_.Fd(), PA_IO_EVENT_INPUT, &PulseSink::DrainWake, this);
    }
    ~PulseSink() override {
        if (loop_ != nullptr) {
            Close();
            if (wakeEvent_ != nullptr)
                pa_mainloop_get_api(loop_)->io_free(wakeEvent_);
            pa_mainloop_free(loop_);
        }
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
    bool SetVolume(std::uint32_t volume) override;
    std::optional<std::uint32_t> TakeOutsideVolume() override {
        return std::exchange(outsideVolume_, std::nullopt);
    }

private:
    enum class Listen {
        ToAll,        // the server's messages are handled as they come
        ForHangUpOnly // they wait in the socket; a wake, a hang-up or `until` ends the sleep
    };
    // Sends what is queued and handles what has come, sleeping until something comes, `until`
    // passes or Wake.
    void Iterate(Clock::time_point until, Listen listen = Listen::ToAll);
    static int Poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self);
    static void DrainWake(pa_mainloop_api* /*api*/, pa_io_event* /*event*/, int /*fd*/,
                          pa_io_event_flags_t /*flags*/, void* self) {
        static_cast<PulseSink*>(self)->wake_.Drain();
    }

    enum class Progress { Pending, Ready, Failed };
    // Runs the loop until progress() says ready or failed, `until` passes or Wake.
    template <typename ProgressOf> SinkStatus Await(Clock::time_point until, ProgressOf progress);
    SinkStatus Connect(Clock::time_point until);
    SinkStatus LearnWhetherRenamesAreHeard(Clock::time_point until);
    SinkStatus StartStream(const SinkFormat& format, Clock::time_point until);
    // Hears of every change to the stream's volume, and asks for the one it starts with.
    void FollowVolume();
    void AskVolume();
    void VolumeSeen(const pa_cvolume& server);
    // Until the operation is done; false if it failed, `patience` has passed since the oldest
    // question still unanswered was asked, or (if `wakeable`) Wake.
    bool Finish(pa_operation* operation, Clock::duration patience, bool wakeable);
    bool StopsAnswering() const {
        return unansweredSince_ && Clock::now() >= *unansweredSince_ + NoAnswerTimeout;
    }
    // Asks the server how far it has played; false if no answer came.
    bool RefreshPlayed();
    bool StreamReady() const {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
    std::size_t Writable() const;
    bool WriteFrames(std::string_view frames);
    SinkStatus Lost() const {
        return {SinkStatus::Code::OutputLost,
                context_ == nullptr ? "not connected" : pa_strerror(pa_context_errno(context_))};
    }
    static SinkStatus NoAnswer() {
        return {SinkStatus::Code::OutputLost, "the sound server does not answer"};
    }
    Clock::duration PlayingTime(std::uint64_t bytes) const {
        return std::chrono::microseconds(pa_bytes_to_usec(bytes, &spec_));
    }
    std::uint64_t PlayingBytes(Clock::duration time) const {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time).count();
        return pa_usec_to_bytes(static_cast<pa_usec_t>(std::max<std::int64_t>(us, 0)), &spec_);
    }

    pa_mainloop* const loop_;
    pa_io_event* wakeEvent_ = nullptr;
    Listen listen_ = Listen::ToAll;
    std::vector<struct pollfd> quietFds_; // the loop's descriptors, as polled for a hang-up only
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
    Clock::time_point answeredAt_; // when the server last said how far it has played
    std::optional<Clock::time_point> unansweredSince_; // the oldest question not answered yet
    std::uint32_t volume_ = FullVolume;                // the player's, or the mixer's once seen
    std::optional<pa_cvolume> serverVolume_;           // what the server was last told or said
    std::optional<std::uint32_t> outsideVolume_;       // set by the mixer, not yet taken
    int volumeChangesInFlight_ = 0;                    // sent to the server, not yet answered
    WakeEvent wake_;
};

SinkStatus PulseSink::Open(const SinkFormat& format, Clock::time_point until) {
    if (std::string problem = SinkFormatProblem(format); !problem.empty())
        return {SinkStatus::Code::BadFormat, std::move(problem)};
    if (loop_ == nullptr || wakeEvent_ == nullptr)
        return {SinkStatus::Code::NoMemory, "cannot start the sound server connection"};
    // A wake meant for a wait before this attempt must not end it.
    wake_.Forget();
    SinkStatus status = Connect(until);
    if (status.Ok())
        status = StartStream(format, until);
    if (!status.Ok())
        Close();
    return status;
}

void PulseSink::Iterate(Clock::time_point until, Listen listen) {
    const auto leftUs =
        std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    const int timeoutUs = static_cast<int>(std::clamp<std::int64_t>(leftUs, 0, INT_MAX));
    listen_ = listen;
    if (pa_mainloop_prepare(loop_, timeoutUs) >= 0 && pa_mainloop_poll(loop_) >= 0)
        pa_mainloop_dispatch(loop_);
    listen_ = Listen::ToAll;
}

int PulseSink::Poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (sink->listen_ == Listen::ToAll)
        return ::poll(fds, count, timeoutMs);
    // Writing goes on, so a block still being sent reaches the server in time.
    sink->quietFds_.assign(fds, fds + count);
    for (struct pollfd& quiet : sink->quietFds_)
        if (quiet.fd != sink->wake_.Fd())
            quiet.events &= ~POLLIN;
    const int ready = ::poll(sink->quietFds_.data(), count, timeoutMs);
    for (unsigned long i = 0; i < count; ++i)
        fds[i].revents = sink->quietFds_[i].revents;
    return ready;
}

SinkStatus PulseSink::Connect(Clock::time_point until) {
    const Properties application =
        MakeProperties({{PA_PROP_APPLICATION_ID, ApplicationId},
                        {PA_PROP_APPLICATION_ICON_NAME, ApplicationIcon}});
    context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), ApplicationName,
                                            application.get());
    if (context_ == nullptr)
        return {SinkStatus::Code::NoMemory, "cannot make a sound server connection"};
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Lost();
    const SinkStatus connected = Await(until, [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY   ? Progress::Ready
               : PA_CONTEXT_IS_GOOD(state) ? Progress::Pending
                                           : Progress::Failed;
    });
    return connected.Ok() ? LearnWhetherRenamesAreHeard(until) : connected;
}

// PipeWire's pulse service drops sound when a playing stream's properties change: there a
// stream keeps the name it had when its first bytes went out.
SinkStatus PulseSink::LearnWhetherRenamesAreHeard(Clock::time_point until) {
    renamesLive_ = false;
    pa_operation* asking = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* self) {
            static_cast<PulseSink*>(self)->renamesLive_ =
                info != nullptr && info->server_name != nullptr &&
                std::strstr(info->server_name, "PipeWire") == nullptr;
        },
        this);
    if (asking == nullptr)
        return {};
    const SinkStatus learned = Await(until, [asking] {
        return pa_operation_get_state(asking) == PA_OPERATION_RUNNING ? Progress::Pending
                                                                      : Progress::Ready;
    });
    pa_operation_cancel(asking);
    pa_operation_unref(asking);
    return learned;
}

SinkStatus PulseSink::StartStream(const SinkFormat& format, Clock::time_point until) {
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

    // The server's own choice (its remembered volume for the stream) unless the player set one.
    const pa_cvolume initial = ServerVolume(volume_, spec_.channels);
    serverVolume_.reset();
    if (volume_ != FullVolume)
        serverVolume_ = initial;
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(ServerBufferUs, &spec_));
    buffer.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(StartAfterUs, &spec_));
    buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(RequestUs, &spec_));
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY,
                                   serverVolume_ ? &initial : nullptr, nullptr) < 0)
        return Lost();
    const SinkStatus started = Await(until, [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY   ? Progress::Ready
               : PA_STREAM_IS_GOOD(state) ? Progress::Pending
                                          : Progress::Failed;
    });
    if (started.Ok())
        FollowVolume();
    return started;
}

// Nothing waits on these answers: they are read with the next ones the device thread asks for.
void PulseSink::FollowVolume() {
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t index, void* self) {
            auto* sink = static_cast<PulseSink*>(self);
            if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
                (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE &&
                sink->StreamReady() && index == pa_stream_get_index(sink->stream_))
                sink->AskVolume();
        },
        this);
    if (pa_operation* operation =
            pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
        pa_operation_unref(operation);
    AskVolume();
}

void PulseSink::AskVolume() {
    const auto seen = [](pa_context*, const pa_sink_input_info* info, int, void* self) {
        if (info != nullptr)
            static_cast<PulseSink*>(self)->VolumeSeen(info->volume);
    };
    if (pa_operation* operation =
            pa_context_get_sink_input_info(context_, pa_stream_get_index(stream_), seen, this))
        pa_operation_unref(operation);
}

void PulseSink::VolumeSeen(const pa_cvolume& server) {
    // An answer sent before the server took the player's last change tells of an older volume.
    if (volumeChangesInFlight_ > 0 || (serverVolume_ && pa_cvolume_equal(&*serverVolume_, &server)))
        return;
    serverVolume_ = server;
    volume_ = WaveVolume(server);
    outsideVolume_ = volume_;
}

template <typename ProgressOf>
SinkStatus PulseSink::Await(Clock::time_point until, ProgressOf progress) {
    for (;;) {
        switch (progress()) {
        case Progress::Ready:
            return {};
        case Progress::Failed:
            return Lost();
        case Progress::Pending:
            break;
        }
        if (Clock::now() >= until)
            return NoAnswer();
        if (wake_.Take())
            return {SinkStatus::Code::OutputLost, "interrupted"};
        Iterate(until);
    }
}

bool PulseSink::Finish(pa_operation* operation, Clock::duration patience, bool wakeable) {
    if (!unansweredSince_)
        unansweredSince_ = Clock::now();
    if (operation == nullptr)
        return false;
    const Clock::time_point until = *unansweredSince_ + patience;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && StreamReady() &&
           Clock::now() < until && !(wakeable && wake_.Pending()))
        Iterate(until);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (done)
        unansweredSince_.reset();
    else
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool PulseSink::RefreshPlayed() {
    if (!Finish(pa_stream_update_timing_info(stream_, nullptr, nullptr), NoAnswerTimeout, true))
        return false;
    pa_usec_t heardUs = 0;
    if (pa_stream_get_time(stream_, &heardUs) < 0)
        return false;
    answeredAt_ = Clock::now();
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

std::size_t PulseSink::Writable() const {
    const std::size_t writable = pa_stream_writable_size(stream_);
    return writable == static_cast<std::size_t>(-1) ? 0 : writable;
}

bool PulseSink::WriteFrames(std::string_view frames) {
    return frames.empty() || pa_stream_write(stream_, frames.data(), frames.size(), nullptr, 0,
                                             PA_SEEK_RELATIVE) == 0;
}

SinkStatus PulseSink::Write(std::string_view bytes, std::size_t& taken) {
    taken = 0;
    if (!StreamReady())
        return Lost();
    // The server's word on more room may still wait in the socket.
    if (Writable() < bytes.size()) {
        Iterate(Clock::now());
        if (!StreamReady())
            return Lost();
    }
    const SinkStatus status = WriteWholeFrames(
        bytes, frameBytes_, Writable(), partialFrame_, taken,
        [this](std::string_view frames, std::size_t& writtenBytes) -> SinkStatus {
            if (!WriteFrames(frames))
                return Lost();
            writtenBytes = frames.size();
            return {};
        });
    if (status.Ok())
        taken_ += taken;
    return status;
}

SinkStatus PulseSink::Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) {
    const auto roomOpen = [&] { return forRoom && Writable() >= frameBytes_; };
    for (;;) {
        if (!StreamReady())
            return Lost();
        if (StopsAnswering())
            return NoAnswer();
        if (wake_.Take() || roomOpen())
            break;
        // Run on from the last answer at the playing rate; the server is asked again only when
        // that says the target has been heard, so each block costs one question.
        std::uint64_t estimate = answeredAt_ == Clock::time_point{}
                                     ? target
                                     : played_ + PlayingBytes(Clock::now() - answeredAt_);
        if (estimate >= target) {
            if (!RefreshPlayed())
                continue;
            if (played_ >= target)
                break;
            estimate = played_;
        }
        // A little past the estimate, so that the next answer most likely confirms it.
        const Clock::time_point until =
            Clock::now() +
            std::clamp<Clock::duration>(PlayingTime(target - estimate) + ShortestSleep,
                                        ShortestSleep, LongestSleep);
        // Waiting for room needs the server's word on it as soon as it comes.
        const Listen listen = forRoom ? Listen::ToAll : Listen::ForHangUpOnly;
        while (Clock::now() < until && !wake_.Pending() && StreamReady() && !roomOpen())
            Iterate(until, listen);
    }
    played = played_;
    return {};
}

void PulseSink::Flush() {
    partialFrame_.clear();
    played_ = taken_;
    answeredAt_ = {};
    if (!StreamReady() || !Finish(pa_stream_flush(stream_, nullptr, nullptr), FlushTimeout, false))
        return;
    // The server goes on from its read position; the bytes taken next start there.
    if (!Finish(pa_stream_update_timing_info(stream_, nullptr, nullptr), FlushTimeout, false))
        return;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream_); timing != nullptr)
        indexOffset_ = (timing->write_index_corrupt ? timing->read_index : timing->write_index) -
                       static_cast<std::int64_t>(taken_);
}

void PulseSink::Close() {
    if (stream_ != nullptr) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    partialFrame_.clear();
    volumeChangesInFlight_ = 0; // their answers went with the connection
    taken_ = 0;
    indexOffset_ = 0;
    played_ = 0;
    answeredAt_ = {};
    unansweredSince_.reset();
}

void PulseSink::SetStreamName(const std::string& name) {
    streamName_ = Utf8(name);
    // Before its first byte a stream has no sound to drop.
    if (!StreamReady() || (!renamesLive_ && taken_ > 0))
        return; // the next stream made carries it
    const Properties media = MakeProperties({{PA_PROP_MEDIA_NAME, streamName_.c_str()}});
    // Nothing waits on the answer: a name the server missed costs no sound.
    if (pa_operation* operation =
            pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, media.get(), nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseSink::Wake() { wake_.Signal(); }

bool PulseSink::SetVolume(std::uint32_t volume) {
    volume_ = volume;
    outsideVolume_.reset();
    if (!StreamReady())
        return true; // the next stream starts at it
    serverVolume_ = ServerVolume(volume, spec_.channels);
    // The server applies it at once; nothing waits on the answer.
    const auto taken = [](pa_context*, int, void* self) {
        --static_cast<PulseSink*>(self)->volumeChangesInFlight_;
    };
    if (pa_operation* operation = pa_context_set_sink_input_volume(
            context_, pa_stream_get_index(stream_), &*serverVolume_, taken, this)) {
        ++volumeChangesInFlight_;
        pa_operation_unref(operation);
    }
    return true;
}

} // namespace

std::unique_ptr<WaveSink> MakePulseSink() {
    return std::make_unique<PulseSink>();
}

} // namespace sonrel
