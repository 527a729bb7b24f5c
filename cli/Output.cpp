/*
 * Reads the text of --output into an OutputChoice and makes from it the factory that later builds
 * the sink. ParseOutput picks the kind by prefix and passes Snapcast text down to ParseSnapcast
 * and, for TCP, on to ParseHostAndPort; all three fill one choice and share one problem string,
 * which is set whenever they fail. DescribeOutput and OutputProblem work from the finished choice.
 * The factories hold their own copies of what they need, so the choice need not outlive them.
 */
#include "cli/Output.h"

#include "cli/WholeNumber.h"
#include "platform/sound/AlsaSink.h"
#include "platform/sound/PulseSink.h"
#include "platform/sound/SnapcastSink.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

namespace sonrel {

namespace {

// The parsers match one of these with starts_with and then cut off exactly its size.
constexpr std::string_view AlsaPrefix = "alsa:";
constexpr std::string_view SnapcastPrefix = "snapcast:";
constexpr std::string_view TcpScheme = "tcp://";
constexpr std::string_view BufferSetting = "buffer=";

// "scheme://" at the start, as a URL would have it.
bool HasScheme(std::string_view text) {
    const std::size_t colon = text.find("://");
    return colon != std::string_view::npos && colon > 0 &&
           text.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyz") ==
               std::string_view::npos;
}

bool ParseHostAndPort(std::string_view text, OutputChoice& output, std::string& problem) {
    std::string_view host, port;
    if (text.starts_with('[')) { // an IPv6 address
        const std::size_t close = text.find(']');
        // Asking for one character past the bracket gives "" when the text ends there, so "[::1]"
        // is refused without reading beyond the end.
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") {
            problem = "give the address as [ADDRESS]:PORT";
            return false;
        }
        // In "[::1]:4953" the bracket closes at 4, so the host is the 3 characters from 1, "::1",
        // and the port starts at 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            problem = "give the port after the host (tcp://HOST:PORT)";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The split was at the last colon, so one left in the host means a bare IPv6 address such
        // as "::1:4953".
        if (host.find(':') != std::string_view::npos) {
            problem = "put an IPv6 address in brackets (tcp://[ADDRESS]:PORT)";
            return false;
        }
    }
    // Both ":4953" and "[]:4953" end up here.
    if (host.empty()) {
        problem = "give the host (tcp://HOST:PORT)";
        return false;
    }
    const std::optional<std::uint16_t> number = WholeNumber<std::uint16_t>(port, 1, 65535);
    if (!number) {
        problem = "the port must be a number from 1 to 65535";
        return false;
    }
    output.host = host;
    output.port = *number;
    return true;
}

bool ParseSnapcast(std::string_view text, OutputChoice& output, std::string& problem) {
    // The setting is cut off first, so pipes and TCP sources share it: "/tmp/fifo?buffer=500"
    // leaves "/tmp/fifo" and 500. The last '?' counts, so "/tmp/a?b?buffer=20" keeps "/tmp/a?b" as
    // its path, while a path with a '?' and no setting is refused.
    if (const std::size_t query = text.rfind('?'); query != std::string_view::npos) {
        const std::string_view setting = text.substr(query + 1);
        if (!setting.starts_with(BufferSetting)) {
            problem = "unknown setting '" + std::string(setting) + "' (there is buffer=MS)";
            return false;
        }
        output.bufferMs =
            WholeNumber<std::uint32_t>(setting.substr(BufferSetting.size()), 1, UINT32_MAX);
        if (!output.bufferMs) {
            problem = "the buffer must be a whole number of milliseconds, more than 0";
            return false;
        }
        text = text.substr(0, query);
    }
    if (text.starts_with(TcpScheme)) {
        output.kind = OutputChoice::Kind::SnapcastTcp;
        return ParseHostAndPort(text.substr(TcpScheme.size()), output, problem);
    }
    if (HasScheme(text)) {
        problem = "a Snapcast source is a pipe's path or tcp://HOST:PORT";
        return false;
    }
    // Reached by "snapcast:" alone and by "snapcast:?buffer=20".
    if (text.empty()) {
        problem = "give the pipe's path or tcp://HOST:PORT after 'snapcast:'";
        return false;
    }
    output.kind = OutputChoice::Kind::SnapcastPipe;
    output.pipePath = text;
    return true;
}

// The sound server's sink, whose failure to open also says where else the sound can go.
class SuggestingSink final : public WaveSink {
public:
    // Takes over a sink that must not be null, as the methods below use it unchecked.
    explicit SuggestingSink(std::unique_ptr<WaveSink> sink) : sink_(std::move(sink)) {}

    SinkStatus Open(const SinkFormat& format, Clock::time_point until) override {
        SinkStatus status = sink_->Open(format, until);
        // Only the reason grows; the code stays, so the caller still sees the same kind of
        // failure.
        if (status.code == SinkStatus::Code::OutputLost)
            status.reason += ". Without a sound server, --output alsa plays to the sound card "
                             "directly";
        return status;
    }
    SinkStatus Write(std::string_view bytes, std::size_t& taken) override {
        return sink_->Write(bytes, taken);
    }
    SinkStatus Wait(std::uint64_t target, bool forRoom, std::uint64_t& played) override {
        return sink_->Wait(target, forRoom, played);
    }
    void Flush() override { sink_->Flush(); }
    void Close() override { sink_->Close(); }
    void SetStreamName(const std::string& name) override { sink_->SetStreamName(name); }
    void Wake() override { sink_->Wake(); }
    bool SetVolume(std::uint32_t volume) override { return sink_->SetVolume(volume); }
    std::optional<std::uint32_t> TakeOutsideVolume() override { return sink_->TakeOutsideVolume(); }

private:
    const std::unique_ptr<WaveSink> sink_;
};

std::chrono::milliseconds SnapcastBuffer(const OutputChoice& output) {
    return output.bufferMs ? std::chrono::milliseconds(*output.bufferMs) : SnapcastDefaultBuffer;
}

} // namespace

// On success problem is left as the caller passed it, so it should come in empty.
std::optional<OutputChoice> ParseOutput(std::string_view text, std::string& problem) {
    OutputChoice output;
    if (text == "pulse")
        return output;
    if (text == "alsa" || text.starts_with(AlsaPrefix)) {
        output.kind = OutputChoice::Kind::Alsa;
        // "alsa" gives "default" and "alsa:hw:1" gives "hw:1"; "alsa:" leaves nothing and is
        // refused below.
        output.alsaDevice = text == "alsa" ? "default" : text.substr(AlsaPrefix.size());
        if (!output.alsaDevice.empty())
            return output;
        problem = "give the ALSA device after 'alsa:' (default, hw:1, plughw:CARD=Device)";
        return std::nullopt;
    }
    if (text.starts_with(SnapcastPrefix)) {
        if (ParseSnapcast(text.substr(SnapcastPrefix.size()), output, problem))
            return output;
        return std::nullopt;
    }
    problem = "the outputs are pulse, alsa[:PCM], snapcast:PATH and snapcast:tcp://HOST:PORT";
    return std::nullopt;
}

std::string DescribeOutput(const OutputChoice& output) {
    // Named only when the user set it; the default buffer is not mentioned.
    const std::string buffer =
        output.bufferMs ? ", buffer " + std::to_string(*output.bufferMs) + " ms" : "";
    switch (output.kind) {
    case OutputChoice::Kind::Pulse:
        return "the sound server";
    case OutputChoice::Kind::Alsa:
        return "ALSA device " + output.alsaDevice;
    case OutputChoice::Kind::SnapcastPipe:
        return "Snapcast pipe " + output.pipePath + buffer;
    case OutputChoice::Kind::SnapcastTcp: {
        // ParseHostAndPort took the brackets off, so they are put back: "::1" with port 4953 reads
        // "[::1]:4953".
        const bool ipv6 = output.host.find(':') != std::string::npos;
        const std::string host = ipv6 ? "[" + output.host + "]" : output.host;
        return "Snapcast TCP source " + host + ":" + std::to_string(output.port) + buffer;
    }
    }
    return {};
}

// An empty answer means no problem. Only an ALSA device is checked ahead; the other kinds pass
// here.
std::string OutputProblem(const OutputChoice& output) {
    return output.kind == OutputChoice::Kind::Alsa ? AlsaDeviceProblem(output.alsaDevice) : "";
}

WaveSinkFactory OutputSinkFactory(const OutputChoice& output, bool given) {
    switch (output.kind) {
    case OutputChoice::Kind::Pulse:
        // A user who named the sound server gets its plain sink; the hint about --output alsa is
        // for those who left the choice open.
        if (given)
            return &MakePulseSink;
        return [] { return std::make_unique<SuggestingSink>(MakePulseSink()); };
    case OutputChoice::Kind::Alsa:
        return [device = output.alsaDevice] { return MakeAlsaSink(device); };
    case OutputChoice::Kind::SnapcastPipe:
        // The window's browser moves the current folder, so the pipe is found from where it was.
        return [path = std::filesystem::absolute(output.pipePath).string(),
                buffer = SnapcastBuffer(output)] { return MakeSnapcastPipeSink(path, buffer); };
    case OutputChoice::Kind::SnapcastTcp:
        return SnapcastTcpSinkFactory(output.host, output.port, SnapcastBuffer(output));
    }
    return {};
}

} // namespace sonrel
