/*
 * Turns the program's arguments into a CommandLine and puts the files named there into a playlist.
 * ReadCommandLine walks the arguments once; its helpers move the same iterator on when an option's
 * value is an argument of its own, so the loop's step then lands on the next unread one. A value
 * is checked as it is read, while rules that join several options wait until the loop is done,
 * because options may come in any order. The sink is chosen last, from the finished line. An exit
 * code tells the caller to stop, nullopt to go on and hand the files to TakeFiles.
 */
#include "cli/CommandLine.h"

#include "cli/WholeNumber.h"
#include "platform/files/Files.h"
#include "platform/net/Addresses.h"
#include "player/PlaybackState.h"
#include "playlist/PlaylistCommands.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <stdexcept>

namespace sonrel {

namespace {

constexpr int UsageExitCode = 2;
const std::string OutputOption = "--output";
const std::string RemoteSwitch = "--remote";
const std::string PasswordFileOption = "--remote-password-file";
const std::string ListsOption = "--remote-lists";
const std::string VolumeOption = "--volume";
const std::string NameOption = "--remote-name";
const std::string CertOption = "--remote-tls-cert";
const std::string KeyOption = "--remote-tls-key";
constexpr char DefaultRemoteAddress[] = "127.0.0.1";

// Hands back the exit code, so that a caller can report the problem and leave in one statement.
int UsageError(std::ostream& err, const std::string& problem) {
    err << "sonrel: " << problem << "\n" << UsageText();
    return UsageExitCode;
}

// The value of an option given as "OPTION VALUE" or "OPTION=VALUE"; at moves past what it took.
// Returns nothing when arg is not that option; a missing value is an empty string.
std::optional<std::string> OptionValue(const std::string& option,
                                       std::vector<std::string>::const_iterator& at,
                                       std::vector<std::string>::const_iterator end) {
    // The "=" belongs to the match, so "--remote-lists=x" is not taken for "--remote". For
    // "--volume=40" the value is "40" and at stays put, as one argument held both.
    if (at->starts_with(option + "="))
        return at->substr(option.size() + 1);
    if (*at != option)
        return std::nullopt;
    // at must stay on the option here: the loop's own ++at then reaches end, where a step further
    // would pass it.
    if (std::next(at) == end)
        return std::string();
    // The next argument is the value whatever it looks like: "--volume --play" gives "--play" as
    // the volume.
    return *++at;
}

// [ADDR:]PORT, ADDR numeric, IPv6 in brackets.
bool ParseRemote(const std::string& value, RemoteOption& remote) {
    std::string address = DefaultRemoteAddress;
    std::string port = value;
    // The last colon splits address from port, so "[::1]:8080" becomes "[::1]" and "8080". A bare
    // "8080" has no colon and keeps the default address.
    if (const auto colon = value.rfind(':'); colon != std::string::npos) {
        address = value.substr(0, colon);
        port = value.substr(colon + 1);
        // Brackets come off before the numeric check. An address that holds a colon without them
        // is refused, since in "::1:80" the port can't be told from the address.
        if (address.size() > 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        else if (address.find(':') != std::string::npos)
            return false;
    }
    if (!IsNumericAddress(address))
        return false;
    // Port 0 is within the range here, unlike in IsHostName, which starts at 1.
    const std::optional<std::uint16_t> number = WholeNumber<std::uint16_t>(port, 0, 65535);
    if (!number)
        return false;
    // Written once both parts have passed, so a refused value leaves remote as it was.
    remote.address = address;
    remote.port = *number;
    return true;
}

// Whole percent, 0 to 100; anything else is refused, not clamped.
std::optional<int> ParseVolume(const std::string& text) {
    return WholeNumber(text, 0, 100);
}

// The options that name one of the remote's files or folders, and where each goes.
const struct {
    // Copied from the constants above as the program starts; they must stay defined earlier in
    // this file, or the copies would be made from strings not yet built.
    std::string name;
    const char* kind;
    // Says which member of RemoteOption takes the value. ReadCommandLine walks the same table to
    // see whether one of these was given, so a new row serves both places.
    std::string RemoteOption::*field;
} RemotePaths[] = {
    {PasswordFileOption, "file", &RemoteOption::passwordFile},
    {ListsOption, "folder", &RemoteOption::listsFolder},
    {CertOption, "file", &RemoteOption::tlsCertificate},
    {KeyOption, "file", &RemoteOption::tlsKey},
};

// Takes the option at at when it is one of RemotePaths: the problem, empty when it was taken well;
// nothing when the option is none of them.
std::optional<std::string> TakeRemotePath(std::vector<std::string>::const_iterator& at,
                                          std::vector<std::string>::const_iterator end,
                                          RemoteOption& remote) {
    // OptionValue leaves at alone when the name does not match, so the rows can be tried in turn
    // on the same argument.
    for (const auto& option : RemotePaths)
        if (const std::optional<std::string> value = OptionValue(option.name, at, end)) {
            // Catches both a missing value and "--remote-lists=". An empty path must not be
            // stored, because an empty field means that the option was not given.
            if (value->empty())
                return "give the " + std::string(option.kind) + " after " + option.name;
            remote.*option.field = *value;
            return std::string();
        }
    return std::nullopt;
}

// A DNS or mDNS name as a Host header carries it: letters, digits, dots, hyphens, an optional
// :PORT.
bool IsHostName(const std::string& name) {
    // Splits at the first colon: "sonrel.local:8443" gives the host "sonrel.local" and the port
    // "8443". "::1" gives an empty host and is refused.
    const auto colon = name.find(':');
    const std::string host = name.substr(0, colon);
    // Without a colon, "1" takes the port's place so that the range check below passes.
    const std::string port = colon == std::string::npos ? "1" : name.substr(colon + 1);
    return !host.empty() && WholeNumber<std::uint16_t>(port, 1, 65535) &&
           std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

} // namespace

// Printed to out by --help and to err after a usage error. An option added to ReadCommandLine
// needs its lines here too.
std::string UsageText() {
    return "Usage: sonrel [OPTIONS] [FILE...]\n"
           "       sonrel-headless [OPTIONS] FILE...\n"
           "Plays WAV files (.wav), regions of them (.reg) and the entries of list files (.lst)\n"
           "round and round. Without files the window starts with an empty playlist.\n"
           "\n"
           "  --play      start playing once the sound server answers\n"
           "  --headless  no window: play the files at once and print each entry as it starts\n"
           "              (keys on a terminal: space play/stop, left/right 5 s back/on, q quit)\n"
           "  --output OUTPUT  where the sound goes:\n"
           "              pulse                  the sound server (the default)\n"
           "              alsa[:PCM]             an ALSA device, such as hw:1 (default: default)\n"
           "              snapcast:PATH[?buffer=MS]  a Snapcast pipe source\n"
           "              snapcast:tcp://HOST:PORT[?buffer=MS]  a Snapcast TCP source\n"
           "  --volume PERCENT  the volume to start at, 0 to 100 on the mixer's scale (default "
           "100)\n"
           "  --remote [ADDR:]PORT  serve a page and a JSON API to watch and steer the player\n"
           "              (a bare port listens on 127.0.0.1 only; any other address needs\n"
           "              --remote-password-file)\n"
           "  --remote-password-file FILE  the remote's password, on the first line of a file\n"
           "              readable by its owner only\n"
           "  --remote-lists DIR  the list files the remote may open (default\n"
           "              ~/.config/sonrel/lists)\n"
           "  --remote-name NAME  a name the remote answers to besides its address, such as\n"
           "              sonrel.local or the name a reverse proxy passes (repeatable)\n"
           "  --remote-tls-cert FILE  serve the remote over HTTPS with this PEM certificate\n"
           "  --remote-tls-key FILE   and this PEM key, readable by its owner only\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n"
           "  --          take every argument after it as a file\n";
}

// Returns 0 after --help or --version, UsageExitCode after a problem and nullopt to go on. On an
// early return line may be partly filled and its sink has not been chosen.
std::optional<int> ReadCommandLine(const std::vector<std::string>& args, CommandLine& line,
                                   std::ostream& out, std::ostream& err) {
    bool optionsEnded = false;
    for (auto at = args.begin(); at != args.end(); ++at) {
        const std::string& arg = *at;
        // A lone "-" counts as a file, and so does "-x.wav" once "--" has been seen.
        if (optionsEnded || !arg.starts_with('-') || arg == "-")
            line.files.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--play")
            line.play = true;
        else if (arg == "--headless")
            line.headless = true;
        else if (arg == OutputOption || arg.starts_with(OutputOption + "=")) {
            // A missing value is caught apart from an empty one: "--output" at the end gets this
            // message, while "--output=" goes to ParseOutput as empty text.
            if (arg == OutputOption && std::next(at) == args.end())
                return UsageError(err, "give the output after --output");
            const std::string text =
                arg == OutputOption ? *++at : arg.substr(OutputOption.size() + 1);
            std::string problem;
            const std::optional<OutputChoice> output = ParseOutput(text, problem);
            // The device is looked at only when the text could be read; otherwise problem still
            // holds what ParseOutput said.
            if (output)
                problem = OutputProblem(*output);
            // Reading *output below relies on ParseOutput filling problem each time it returns
            // nullopt.
            if (!problem.empty())
                return UsageError(err, "bad --output '" + text + "': " + problem);
            line.output = *output;
            line.outputGiven = true;
        } else if (auto value = OptionValue(RemoteSwitch, at, args.end())) {
            // A second --remote replaces the address and port of the first.
            if (!ParseRemote(*value, line.remote))
                return UsageError(err, "bad --remote '" + *value +
                                           "': give PORT, ADDR:PORT or [IPV6]:PORT, numeric");
        } else if (auto problem = TakeRemotePath(at, args.end(), line.remote)) {
            // The option was recognised either way; an empty problem means its value is already
            // stored.
            if (!problem->empty())
                return UsageError(err, *problem);
        } else if (auto name = OptionValue(NameOption, at, args.end())) {
            if (!IsHostName(*name))
                return UsageError(err,
                                  "bad " + NameOption + " '" + *name +
                                      "': give a name such as sonrel.local, with :PORT or not");
            // Names add up when the option is repeated, where --volume keeps the last value.
            line.remote.names.push_back(*name);
        } else if (auto value = OptionValue(VolumeOption, at, args.end())) {
            const std::optional<int> percent = ParseVolume(*value);
            if (!percent)
                return UsageError(err,
                                  "bad --volume '" + *value + "': give a whole percent, 0 to 100");
            line.volume = *percent;
        } else if (arg == "--help" || arg == "-h") {
            // Ends the reading at once: a bad option before --help is reported, one after it is
            // never looked at.
            out << UsageText();
            return 0;
        } else if (arg == "--version") {
            out << "sonrel " SONREL_VERSION "\n";
            return 0;
        } else
            return UsageError(err, "unknown option '" + arg + "'");
    }
    // Looks at the stored fields, which works because TakeRemotePath refuses empty values.
    const bool remotePathGiven =
        std::any_of(std::begin(RemotePaths), std::end(RemotePaths),
                    [&line](const auto& option) { return !(line.remote.*option.field).empty(); });
    // The names are asked for separately, as they are a list and have no row in RemotePaths.
    if (!line.remote.Given() && (remotePathGiven || !line.remote.names.empty()))
        return UsageError(err, "the --remote-... options need --remote");
    // True when exactly one of the two is empty, so both or neither pass.
    if (line.remote.tlsCertificate.empty() != line.remote.tlsKey.empty())
        return UsageError(err, CertOption + " and " + KeyOption + " go together");
    if (line.remote.Given() && !IsLoopback(line.remote.address) && line.remote.passwordFile.empty())
        return UsageError(err, "--remote on " + line.remote.address +
                                   " needs --remote-password-file: only loopback is open "
                                   "without a password");
    // The window can start with an empty playlist, but without a window there would be nothing to
    // play.
    if (line.headless && line.files.empty())
        return UsageError(err, "give the files to play (WAV, region or list files)");
    // Waits for the end of the line because outputGiven decides which sink the sound server gets.
    line.sink = OutputSinkFactory(line.output, line.outputGiven);
    return std::nullopt;
}

void TakeFiles(Playlist& playlist, const std::vector<std::string>& files, std::ostream& err) {
    for (const std::string& file : files) {
        // Compared in capitals, so "take1.wav" and "TAKE1.WAV" are treated alike.
        const std::string extension = UpperStr(ExtractFileExt(file));
        try {
            // Comes before the kind is looked at, so a missing file is reported as missing
            // whatever its extension.
            if (!FileExists(file))
                err << "sonrel: " << file << ": no such file\n";
            else if (extension == ".WAV" || extension == ".REG")
                playlist.Append(AbsolutePath(file));
            else if (extension == ".LST")
                LoadListFile(playlist, file);
            else
                err << "sonrel: " << file << ": not a WAV, region or list file\n";
        } catch (const std::runtime_error& error) {
            // The error costs this file alone while the playlist has room.
            err << "sonrel: " << file << ": " << error.what() << "\n";
            // Looked at only after a throw, so a full playlist does not end the loop until an
            // entry or list file fails.
            if (playlist.Count() >= MaxPlaylistEntries)
                return;
        }
    }
}

} // namespace sonrel
