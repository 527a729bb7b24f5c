#include "platform/sound/AlsaSink.h"

#include "platform/sound/WakeEvent.h"
#include "platform/sound/WholeFrames.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sonrel {
namespace {

using Clock = WaveSink::Clock;
using namespace std::chrono_literals;

// Two of the player's one-second blocks, so that the next block goes to the device whole as soon
// as the one before it has been heard; a device that allows less gets its largest.
constexpr unsigned BufferUs = 2'000'000;
// Bounds on one sleep until a block should have been heard; the device is asked after it.
constexpr auto ShortestSleep = 2ms;
constexpr auto LongestSleep = 1s;

snd_pcm_format_t SampleFormat(std::uint16_t bitsPerSample) {
    switch (bitsPerSample) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

std::string Described(const SinkFormat& format) {
    return std::to_string(format.framesPerSecond) + " Hz, " + std::to_string(format.bitsPerSample) +
           " bits, " + std::to_string(format.channels) + " channels";
}

void IgnoreAlsaLibError(const char*, int, const char*, int, const char*, ...) {}

// alsa-lib prints its own lines on every failed open, and a lost device is tried again and again:
// the reasons we give say what happened.
void QuietAlsaLib() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&IgnoreAlsaLibError); });
}

// The playback devices ALSA names, as `aplay -L` lists them: "default, null, hw:CARD=PCH,DEV=0".
std::string PlaybackDeviceNames() {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return {};
    std::string names;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        if (name != nullptr && (direction == nullptr || std::string_view(direction) == "Output"))
            names += (names.empty() ? "" : ", ") + std::string(name);
        std::free(name);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
    return names;
}

class AlsaSink final : public WaveSink {
public:
    explicit AlsaSink(std::string device) : device_(std::move(device)) {}
    ~AlsaSink() override { Close(); }
    AlsaSink(const AlsaSink&) = delete;
    AlsaSink& operator=(const AlsaSink&) = delete;

    SinkStatus Open(const SinkFormat& format, Clock::time_point until) override;
    SinkStatus Write(std::string_view bytes, std::size_t& taken) override;
    SinkStatus Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) override;
    void Flush() override;
    void Close() override;
    void SetStreamName(const std::string& /*name*/) override {} // ALSA names no stream
    void Wake() override;
    // The device scales the samples: a card's mixer is the whole machine's, not the player's.
    bool SetVolume(std::uint32_t /*volume*/) override { return false; }
    std::optional<std::uint32_t> TakeOutsideVolume() override { return std::nullopt; }

private:
    SinkStatus OpenDevice(const std::string& name, const SinkFormat& format);
    SinkStatus Configure(const SinkFormat& format);
    // Frames the device has room for now; negative with the error when it cannot say.
    snd_pcm_sframes_t Room();
    SinkStatus WriteFrames(const char* frames, std::size_t count, std::size_t& written);
    // A device that ran dry (or slept with the machine) plays on from the next bytes; everything
    // before has been heard.
    int RecoverFromUnderrun(int error);
    SinkStatus RefreshPlayed();
    // Until the timeout, Wake or (if `watchDevice`) the device's word; true for the device's word.
    bool Sleep(Clock::duration timeout, bool watchDevice);
    Clock::duration PlayingTime(std::uint64_t bytes) const {
        return std::chrono::microseconds(bytes * 1'000'000 / bytesPerSecond_);
    }
    SinkStatus Lost(int error) const {
        return {SinkStatus::Code::OutputLost, device_ + ": " + snd_strerror(error)};
    }
    std::uint64_t WholeTaken() const { return taken_ - partialFrame_.size(); }
    // Everything handed to the device counts as heard; the count of frames it holds starts over.
    void CountAllHeard() {
        framesWritten_ = 0;
        heardBase_ = WholeTaken();
        played_ = taken_;
    }

    const std::string device_;
    snd_pcm_t* pcm_ = nullptr;
    std::size_t frameBytes_ = 1;
    std::uint64_t bytesPerSecond_ = 1;
    snd_pcm_uframes_t roomFrames_ = 1; // how much room is worth waking for
    std::string partialFrame_;         // the bytes of a block that ended inside a frame
    std::uint64_t taken_ = 0;          // every byte taken since Open, the partial frame's too
    std::uint64_t framesWritten_ = 0;  // since the device last started over
    std::uint64_t heardBase_ = 0;      // bytes heard when it last started over
    std::uint64_t played_ = 0;
    std::uint64_t underruns_ = 0;
    std::vector<struct pollfd> fds_;
    WakeEvent wake_;
};

// Opened without blocking: a device that is busy or not there fails the open at once.
SinkStatus AlsaSink::Open(const SinkFormat& format, Clock::time_point /*until*/) {
    if (std::string problem = SinkFormatProblem(format); !problem.empty())
        return {SinkStatus::Code::BadFormat, std::move(problem)};
    if (!wake_.Ok())
        return {SinkStatus::Code::NoMemory, "cannot make the output's wake-up event"};
    SinkStatus status = OpenDevice(device_, format);
    // The card plays other formats, rates or channels: ALSA's plug layer converts.
    if (status.code == SinkStatus::Code::BadFormat && !device_.starts_with("plug"))
        if (const SinkStatus plugged = OpenDevice("plug:'" + device_ + "'", format); plugged.Ok())
            status = plugged;
    return status;
}

SinkStatus AlsaSink::OpenDevice(const std::string& name, const SinkFormat& format) {
    QuietAlsaLib();
    if (const int error =
            snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        error < 0) {
        pcm_ = nullptr;
        return Lost(error);
    }
    const SinkStatus status = Configure(format);
    if (!status.Ok())
        Close();
    return status;
}

SinkStatus AlsaSink::Configure(const SinkFormat& format) {
    snd_pcm_hw_params_t* hardware = nullptr;
    snd_pcm_hw_params_alloca(&hardware);
    unsigned bufferUs = BufferUs;
    unsigned periodUs = BufferUs / 2;
    if (snd_pcm_hw_params_any(pcm_, hardware) < 0 ||
        snd_pcm_hw_params_set_access(pcm_, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, hardware, SampleFormat(format.bitsPerSample)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, hardware, format.channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm_, hardware, format.framesPerSecond, 0) < 0 ||
        snd_pcm_hw_params_set_buffer_time_near(pcm_, hardware, &bufferUs, nullptr) < 0 ||
        // Two periods, so the device asks for a whole block at a time where it can.
        snd_pcm_hw_params_set_period_time_near(pcm_, hardware, &periodUs, nullptr) < 0)
        return {SinkStatus::Code::BadFormat,
                "unsupported sample format: " + device_ + " cannot play " + Described(format)};
    if (const int error = snd_pcm_hw_params(pcm_, hardware); error < 0)
        return Lost(error);
    snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
    snd_pcm_sw_params_t* software = nullptr;
    snd_pcm_sw_params_alloca(&software);
    if (int error = snd_pcm_get_params(pcm_, &bufferFrames, &periodFrames); error < 0)
        return Lost(error);
    // Woken when half the buffer is free: a block at a time, never a trickle of small writes.
    roomFrames_ = std::max(bufferFrames / 2, periodFrames);
    if (const int error = std::min({snd_pcm_sw_params_current(pcm_, software),
                                    snd_pcm_sw_params_set_start_threshold(pcm_, software, 1),
                                    snd_pcm_sw_params_set_avail_min(pcm_, software, roomFrames_),
                                    snd_pcm_sw_params(pcm_, software)});
        error < 0)
        return Lost(error);
    frameBytes_ = format.FrameBytes();
    bytesPerSecond_ = format.BytesPerSecond();
    return {};
}

snd_pcm_sframes_t AlsaSink::Room() {
    snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
    if (room == -EPIPE || room == -ESTRPIPE) {
        if (const int error = RecoverFromUnderrun(static_cast<int>(room)); error < 0)
            return error;
        room = snd_pcm_avail_update(pcm_);
    }
    return room;
}

int AlsaSink::RecoverFromUnderrun(int error) {
    ++underruns_;
    std::cerr << "sonrel: " + device_ + " ran dry (underrun " + std::to_string(underruns_) +
                     "); playing on\n";
    CountAllHeard();
    return snd_pcm_recover(pcm_, error, 1);
}

SinkStatus AlsaSink::WriteFrames(const char* frames, std::size_t count, std::size_t& written) {
    written = 0;
    while (written < count) {
        const snd_pcm_sframes_t result =
            snd_pcm_writei(pcm_, frames + written * frameBytes_, count - written);
        if (result == -EAGAIN)
            return {};
        if (result == -EPIPE || result == -ESTRPIPE) {
            if (const int error = RecoverFromUnderrun(static_cast<int>(result)); error < 0)
                return Lost(error);
            continue;
        }
        if (result < 0)
            return Lost(static_cast<int>(result));
        written += static_cast<std::size_t>(result);
        framesWritten_ += static_cast<std::uint64_t>(result);
    }
    return {};
}

SinkStatus AlsaSink::Write(std::string_view bytes, std::size_t& taken) {
    taken = 0;
    if (pcm_ == nullptr)
        return Lost(-EBADFD);
    const snd_pcm_sframes_t room = Room();
    if (room < 0)
        return Lost(static_cast<int>(room));
    const SinkStatus status = WriteWholeFrames(
        bytes, frameBytes_, static_cast<std::size_t>(room) * frameBytes_, partialFrame_, taken,
        [this](std::string_view frames, std::size_t& writtenBytes) {
            std::size_t writtenFrames = 0;
            const SinkStatus written =
                WriteFrames(frames.data(), frames.size() / frameBytes_, writtenFrames);
            writtenBytes = writtenFrames * frameBytes_;
            return written;
        });
    taken_ += taken;
    return status;
}

SinkStatus AlsaSink::RefreshPlayed() {
    snd_pcm_sframes_t delay = 0;
    // Some plugins go on giving the delay they had when they ran dry.
    const int error =
        snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN ? -EPIPE : snd_pcm_delay(pcm_, &delay);
    // Ran dry, or slept with the machine: all has been heard, and the next write says so.
    if (error == -EPIPE || error == -ESTRPIPE) {
        played_ = taken_;
        return {};
    }
    if (error < 0)
        return Lost(error);
    const std::uint64_t held =
        std::min<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0), framesWritten_);
    const std::uint64_t heard = heardBase_ + (framesWritten_ - held) * frameBytes_;
    played_ = std::max(played_, std::min(heard, WholeTaken()));
    // A frame split between blocks is heard with the next block, if one comes; the block that
    // ends inside it is done once all before it is heard.
    if (played_ >= WholeTaken())
        played_ = taken_;
    return {};
}

SinkStatus AlsaSink::Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) {
    if (pcm_ == nullptr)
        return Lost(-EBADFD);
    bool watchDevice = forRoom;
    for (;;) {
        if (SinkStatus status = RefreshPlayed(); !status.Ok())
            return status;
        if (played_ >= target || wake_.Take())
            break;
        // A little past when the target should have been heard, so the device most likely
        // confirms it at the first question.
        Clock::duration sleep = PlayingTime(target - played_);
        if (forRoom) {
            const snd_pcm_sframes_t room = Room();
            if (room < 0)
                return Lost(static_cast<int>(room));
            if (static_cast<snd_pcm_uframes_t>(room) >= roomFrames_)
                break;
            sleep = std::min(sleep, PlayingTime((roomFrames_ - room) * frameBytes_));
        }
        const bool deviceWoke =
            Sleep(std::clamp<Clock::duration>(sleep + ShortestSleep, ShortestSleep, LongestSleep),
                  watchDevice);
        // Some plugins say there is room before there is as much as asked: then that room is
        // awaited by the clock, not in a spin on their descriptors.
        watchDevice = forRoom && !deviceWoke;
    }
    played = played_;
    return {};
}

bool AlsaSink::Sleep(Clock::duration timeout, bool watchDevice) {
    fds_.assign(1, {wake_.Fd(), POLLIN, 0});
    int deviceFds = 0;
    if (watchDevice) {
        deviceFds = std::max(snd_pcm_poll_descriptors_count(pcm_), 0);
        fds_.resize(1 + static_cast<std::size_t>(deviceFds));
        deviceFds = std::max(
            snd_pcm_poll_descriptors(pcm_, fds_.data() + 1, static_cast<unsigned>(deviceFds)), 0);
    }
    const auto timeoutMs = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    if (::poll(fds_.data(), 1 + static_cast<nfds_t>(deviceFds), static_cast<int>(timeoutMs)) <= 0)
        return false;
    if ((fds_[0].revents & POLLIN) != 0)
        wake_.Drain();
    // Some plugins must see what woke their descriptors, to keep their own state.
    unsigned short events = 0;
    if (deviceFds > 0)
        snd_pcm_poll_descriptors_revents(pcm_, fds_.data() + 1, static_cast<unsigned>(deviceFds),
                                         &events);
    return events != 0;
}

void AlsaSink::Flush() {
    partialFrame_.clear();
    played_ = taken_;
    if (pcm_ == nullptr)
        return;
    // A device that went away says so at the next write or wait.
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    CountAllHeard();
}

void AlsaSink::Close() {
    if (pcm_ != nullptr) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    partialFrame_.clear();
    taken_ = 0;
    framesWritten_ = 0;
    heardBase_ = 0;
    played_ = 0;
}

void AlsaSink::Wake() {
    wake_.Signal();
}

} // namespace

std::unique_ptr<WaveSink> MakeAlsaSink(const std::string& device) {
    return std::make_unique<AlsaSink>(device);
}

std::string AlsaDeviceProblem(const std::string& device) {
    QuietAlsaLib();
    // The name's arguments (a card's number or name) are looked at only when it is opened.
    const std::string name = device.substr(0, device.find(':'));
    snd_config_t* configuration = nullptr;
    if (snd_config_update_ref(&configuration) < 0)
        return {}; // the open says what is wrong with the configuration
    snd_config_t* definition = nullptr;
    const bool defined =
        snd_config_search(configuration, ("pcm." + name).c_str(), &definition) >= 0;
    snd_config_unref(configuration);
    if (defined)
        return {};
    const std::string names = PlaybackDeviceNames();
    return "ALSA knows no device " + name +
           (names.empty() ? ", and names none" : "; it has " + names + " (aplay -L lists them)");
}

} // namespace sonrel
