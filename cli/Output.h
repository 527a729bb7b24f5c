#pragma once
// Where the sound goes, as `--output OUTPUT` names it, and the sink the programs play through.
//   pulse                              the sound server (the default)
//   alsa, alsa:PCM                     an ALSA device ("default" unless named)
//   snapcast:PATH[?buffer=MS]          a Snapcast pipe source: a FIFO the server reads
//   snapcast:tcp://HOST:PORT[?buffer=MS]  a Snapcast TCP source in server mode

#include "platform/sound/WaveSink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonrel {

struct OutputChoice {
    enum class Kind { Pulse, Alsa, SnapcastPipe, SnapcastTcp };
    Kind kind = Kind::Pulse;
    std::string alsaDevice;                // Alsa: the PCM's name
    std::string pipePath;                  // SnapcastPipe: the FIFO, as given
    std::string host;                      // SnapcastTcp: a name or an address, without brackets
    std::uint16_t port = 0;                // SnapcastTcp
    std::optional<std::uint32_t> bufferMs; // Snapcast: how much sound the source holds ahead

    bool operator==(const OutputChoice&) const = default;
};

// The output a command line names; nullopt, and what is wrong for a user to read, when it names
// none.
std::optional<OutputChoice> ParseOutput(std::string_view text, std::string& problem);

// For a user to read: "the sound server", "ALSA device hw:1", ...
std::string DescribeOutput(const OutputChoice& output);

// The sinks of the output; `given` says whether --output named it.
WaveSinkFactory OutputSinkFactory(const OutputChoice& output, bool given);

} // namespace sonrel
