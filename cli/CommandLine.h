#pragma once
// The command line both programs read: `sonrel [OPTIONS] [FILE...]` and `sonrel-headless`. Files
// are taken into the playlist as the window takes them: WAV and region files as the browser
// appends them, list files as File, Open loads them.

#include "cli/Output.h"
#include "player/Playlist.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sonrel {

// --remote [ADDR:]PORT and its companions; no address, no remote.
struct RemoteOption {
    std::string address; // numeric IPv4 or IPv6, 127.0.0.1 for a bare port
    std::uint16_t port = 0;
    std::vector<std::string> names; // --remote-name: what the Host header may name
    std::string passwordFile;
    std::string listsFolder;    // empty: the default lists folder
    std::string tlsCertificate; // --remote-tls-cert: HTTPS with this certificate
    std::string tlsKey;         // and this key
    bool Given() const { return !address.empty(); }
};

struct CommandLine {
    bool play = false;     // start playing once the sound server answers
    bool headless = false; // no window; plays at once
    OutputChoice output;
    bool outputGiven = false; // --output named the output
    WaveSinkFactory sink;     // the output's, chosen once the line has been read
    RemoteOption remote;
    int volume = 100; // percent, on the mixer's scale
    std::vector<std::string> files;
};

// Reads args (without the program's name) into line, which comes with the caller's defaults.
// --help and --version print to out; an unknown option, a bad --output, a bad --remote or
// one away from loopback without a password file, or --headless without files, prints one line
// and the usage to err. Returns the exit code when the program should end here.
std::optional<int> ReadCommandLine(const std::vector<std::string>& args, CommandLine& line,
                                   std::ostream& out, std::ostream& err);

// Appends each file to the playlist, or loads it when it is a list file. A file that does not
// exist or is of another kind gets one line on err and the rest are still taken; once the
// playlist refuses an entry, nothing more is taken.
void TakeFiles(Playlist& playlist, const std::vector<std::string>& files, std::ostream& err);

std::string UsageText();

} // namespace sonrel
