#include "cli/CommandLine.h"

#include "platform/files/Files.h"
#include "player/PlaybackState.h"
#include "playlist/PlaylistCommands.h"

#include <iterator>
#include <stdexcept>

namespace sonrel {

namespace {

constexpr int UsageExitCode = 2;
const std::string OutputOption = "--output";

int UsageError(std::ostream& err, const std::string& problem) {
    err << "sonrel: " << problem << "\n" << UsageText();
    return UsageExitCode;
}

} // namespace

std::string UsageText() {
    return "Usage: sonrel [OPTIONS] [FILE...]\n"
           "       sonrel-headless [OPTIONS] FILE...\n"
           "Plays WAV files (.wav), regions of them (.reg) and the entries of list files (.lst)\n"
           "round and round. Without files the window starts with an empty playlist.\n"
           "\n"
           "  --play      start playing once the sound server answers\n"
           "  --headless  no window: play the files at once and print each entry as it starts\n"
           "              (keys on a terminal: space play/stop, left/right 5 s back/on, q quit)\n"
           "  --output SPEC  where the sound goes:\n"
           "              pulse                  the sound server (the default)\n"
           "              alsa[:PCM]             an ALSA device, such as hw:1 (default: default)\n"
           "              snapcast:PATH[?buffer=MS]  a Snapcast pipe source\n"
           "              snapcast:tcp://HOST:PORT[?buffer=MS]  a Snapcast TCP source\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n"
           "  --          take every argument after it as a file\n";
}

std::optional<int> ReadCommandLine(const std::vector<std::string>& args, CommandLine& line,
                                   std::ostream& out, std::ostream& err) {
    bool optionsEnded = false;
    for (auto at = args.begin(); at != args.end(); ++at) {
        const std::string& arg = *at;
        if (optionsEnded || !arg.starts_with('-') || arg == "-")
            line.files.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--play")
            line.play = true;
        else if (arg == "--headless")
            line.headless = true;
        else if (arg == OutputOption || arg.starts_with(OutputOption + "=")) {
            if (arg == OutputOption && std::next(at) == args.end())
                return UsageError(err, "give the output after --output");
            const std::string spec =
                arg == OutputOption ? *++at : arg.substr(OutputOption.size() + 1);
            std::string problem;
            const std::optional<OutputSpec> output = ParseOutputSpec(spec, problem);
            if (!output)
                return UsageError(err, "bad --output '" + spec + "': " + problem);
            line.output = *output;
            line.outputGiven = true;
        } else if (arg == "--help" || arg == "-h") {
            out << UsageText();
            return 0;
        } else if (arg == "--version") {
            out << "sonrel " SONREL_VERSION "\n";
            return 0;
        } else
            return UsageError(err, "unknown option '" + arg + "'");
    }
    if (line.headless && line.files.empty())
        return UsageError(err, "give the files to play (WAV, region or list files)");
    std::string problem;
    line.sink = OutputSinkFactory(line.output, line.outputGiven, problem);
    if (!line.sink)
        return UsageError(err, problem);
    return std::nullopt;
}

void TakeFiles(Playlist& playlist, const std::vector<std::string>& files, std::ostream& err) {
    for (const std::string& file : files) {
        const std::string extension = UpperStr(ExtractFileExt(file));
        try {
            if (!FileExists(file))
                err << "sonrel: " << file << ": no such file\n";
            else if (extension == ".WAV" || extension == ".REG")
                playlist.Append(AbsolutePath(file));
            else if (extension == ".LST")
                LoadListFile(playlist, file);
            else
                err << "sonrel: " << file << ": not a WAV, region or list file\n";
        } catch (const std::runtime_error& error) {
            err << "sonrel: " << file << ": " << error.what() << "\n";
            if (playlist.Count() >= MaxPlaylistEntries)
                return;
        }
    }
}

} // namespace sonrel
