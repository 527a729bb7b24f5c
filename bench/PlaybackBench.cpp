// Whole-program figures, each against its anchor in the same run: CPU per second of sound, whole
// program and thread by thread, against pacat at its defaults and mpv on each of the server's null
// sinks; sound after Stop and time from Play to the first sound (against pacat); time to the window
// shown (against a bare Qt window) and peak memory (against a bare Qt window showing the player's
// kinds of widget, with text). The player is the real window, driven by sonrel_bench_player; the
// sound server is the one PULSE_SERVER names, started by tests/sound-servers/start-server.sh, of
// the kind --server names.
#include "bench/BenchSupport.h"
#include "bench/Processes.h"
#include "bench/Recorder.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

namespace sonrel::bench {
namespace {

constexpr int WarmUpMs = 2000;
constexpr int SilenceBeforePlayMs = 600;
constexpr int SoundAfterStopWindowMs = 500;
constexpr int ReplyTimeoutMs = 10'000;
constexpr int IdleBeforeMemoryMs = 1000;
constexpr int ServerBufferMs = 200; // what the player asks of the server; pacat is given the same
constexpr double FirstSoundTargetMs = 25;
constexpr double AudioPathTargetRatio = 2.0; // the device thread against pacat's whole
constexpr double WholeProgramTargetRatio = 3.0;
constexpr double RunSpreadTargetPercent = 25;
constexpr double StartUpTargetRatio = 1.3;
constexpr double MemoryAllowanceMB = 3;

double MB(std::int64_t kb) {
    return static_cast<double>(kb) / 1024;
}

// A null sink the CPU figures are taken on; empty name: the server's default sink.
struct CpuSink {
    std::string label;
    std::string name;
    bool wholeProgramTarget;     // the whole player's CPU is held to its target here
    std::string moduleArguments; // loaded for the run when not empty
};

// What the benchmark expects of each kind of server the tests run against.
struct ServerKind {
    std::string name;
    int stopTargetBytes; // a flush is heard at most this late: 10 ms, or two quanta on PipeWire
    std::vector<CpuSink> cpuSinks;
};

const ServerKind& FindServerKind(const std::string& name) {
    static const std::string NullSink =
        "module-null-sink rate=" + std::to_string(SampleRateHz) + " format=s16le channels=2";
    static const ServerKind Kinds[] = {
        {"pulseaudio",
         1764,
         {{"rewinding sink", "sonrel_rewinding", true, NullSink + " sink_name=sonrel_rewinding"},
          {"sink without rewinds", "sonrel_norewinds", false,
           NullSink + " sink_name=sonrel_norewinds norewinds=1"}}},
        {"pipewire", 5880, {{"null sink", "", true, ""}}},
    };
    for (const ServerKind& kind : Kinds) {
        if (kind.name == name)
            return kind;
    }
    throw std::invalid_argument("no sound server kind " + name);
}

struct Options {
    std::string player = "sonrel_bench_player";
    std::string bare = "sonrel_bare_window";
    std::string pacat = "pacat";
    std::string mpv = "mpv";
    const ServerKind* server = &FindServerKind("pulseaudio");
    std::string source = "@DEFAULT_MONITOR@";
    std::string work;
    int durationS = 60;
    int repeats = 3;
    int samples = 9;
    std::string figures = "start-up,latency,cpu";
};

[[noreturn]] void Usage(const char* program) {
    std::cerr << "usage: " << program
              << " --work FOLDER [--server pulseaudio|pipewire] [--player PATH] [--bare PATH]\n"
                 "       [--pacat PATH] [--mpv PATH] [--source MONITOR] [--duration SECONDS] "
                 "[--repeats N] [--samples N]\n"
                 "       [--figures start-up,latency,cpu]\n";
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    const OptionSetters setters = {
        {"--player", [&](const std::string& v) { options.player = v; }},
        {"--bare", [&](const std::string& v) { options.bare = v; }},
        {"--pacat", [&](const std::string& v) { options.pacat = v; }},
        {"--mpv", [&](const std::string& v) { options.mpv = v; }},
        {"--server", [&](const std::string& v) { options.server = &FindServerKind(v); }},
        {"--source", [&](const std::string& v) { options.source = v; }},
        {"--work", [&](const std::string& v) { options.work = v; }},
        {"--duration", [&](const std::string& v) { options.durationS = std::stoi(v); }},
        {"--repeats", [&](const std::string& v) { options.repeats = std::stoi(v); }},
        {"--samples", [&](const std::string& v) { options.samples = std::stoi(v); }},
        {"--figures", [&](const std::string& v) { options.figures = v; }},
    };
    if (!ReadOptions(argc, argv, setters) || options.work.empty() || options.durationS < 1 ||
        options.repeats < 1 || options.samples < 1)
        Usage(argv[0]);
    // The benchmark moves into the work folder, so relative paths would point elsewhere.
    for (std::string* path :
         {&options.work, &options.player, &options.bare, &options.pacat, &options.mpv}) {
        if (path->find('/') != std::string::npos)
            *path = std::filesystem::absolute(*path).string();
    }
    return options;
}

// A playlist of WAV files and regions with sound in every frame, and the bytes it plays in one
// round, which pacat is given to play.
struct SoundPlaylist {
    std::vector<std::string> entries;
    std::string roundBytes;
};

SoundPlaylist MakePlaylist(const std::string& folder) {
    constexpr std::int64_t TakeFrames = 7LL * SampleRateHz;
    SoundPlaylist playlist;
    std::vector<std::string> takes;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const std::string path = folder + "/take" + std::to_string(seed) + ".wav";
        takes.push_back(SoundFrames(TakeFrames, seed));
        WriteFile(path, CanonicalWav(takes.back()));
        playlist.entries.push_back(path);
        playlist.roundBytes += takes.back();
    }
    // Parts of takes 1 and 3, played after the takes.
    const struct {
        int take;
        std::int64_t startBytes;
        std::int64_t lengthBytes;
    } regions[] = {{0, BytesPerSecond, BytesPerSecond * 5 / 2},
                   {2, 3 * BytesPerSecond, 3 * BytesPerSecond}};
    for (std::size_t i = 0; i < std::size(regions); ++i) {
        const auto& r = regions[i];
        const std::string path = folder + "/cut" + std::to_string(i + 1) + ".reg";
        WriteFile(path, playlist.entries[static_cast<std::size_t>(r.take)] + "\r\n" +
                            std::to_string(r.startBytes) + "\r\n" + std::to_string(r.lengthBytes) +
                            "\r\n");
        playlist.entries.push_back(path);
        playlist.roundBytes += takes[static_cast<std::size_t>(r.take)].substr(
            static_cast<std::size_t>(r.startBytes), static_cast<std::size_t>(r.lengthBytes));
    }
    return playlist;
}

// The playlist's bytes, round after round, for seconds of sound.
std::string AnchorStream(const SoundPlaylist& playlist, int seconds) {
    const auto bytes = static_cast<std::size_t>(seconds) * BytesPerSecond;
    std::string stream;
    stream.reserve(bytes + playlist.roundBytes.size());
    while (stream.size() < bytes)
        stream += playlist.roundBytes;
    stream.resize(bytes);
    return stream;
}

std::string WriteWorkFile(const Options& options, const std::string& name,
                          const std::string& bytes) {
    const std::string path = options.work + "/" + name;
    WriteFile(path, bytes);
    return path;
}

// pacat plays raw bytes; with no buffer given it takes the server's default.
std::vector<std::string> PacatCommand(const Options& options, const std::string& rawPath,
                                      std::optional<int> bufferMs) {
    std::vector<std::string> command{options.pacat,    "--raw",
                                     "--format=s16le", "--rate=" + std::to_string(SampleRateHz),
                                     "--channels=2",   "--client-name=sonrel bench anchor",
                                     rawPath};
    if (bufferMs)
        command.insert(command.end() - 1, "--latency-msec=" + std::to_string(*bufferMs));
    return command;
}

std::vector<std::string> MpvCommand(const Options& options, const std::string& wavPath) {
    return {options.mpv, "--no-config", "--no-terminal", "--no-video", "--ao=pulse", wavPath};
}

// The real window in a process of its own, as a user starts it.
class Player {
public:
    Player(const Options& options, const std::vector<std::string>& entries)
        : child_(Command(options, entries), options.work + "/children.log") {
        const std::vector<std::string> shown = Words(child_.ReadLine(ReplyTimeoutMs));
        if (shown.size() != 4 || shown[0] != "shown")
            throw std::runtime_error("the player did not show its window");
        shownNs_ = std::stoll(shown[1]);
        width_ = std::stoi(shown[2]);
        height_ = std::stoi(shown[3]);
    }
    ~Player() {
        try {
            child_.Send("quit");
            child_.Wait();
        } catch (const std::exception&) {
            child_.Stop(SIGKILL);
        }
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    pid_t Pid() const { return child_.Pid(); }
    std::int64_t SpawnedNs() const { return child_.SpawnedNs(); }
    std::int64_t ShownNs() const { return shownNs_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Clicks Play/Stop; returns when the click began, and checks the caption it left.
    std::int64_t Click(const char* expectedCaption) {
        child_.Send("click");
        const std::vector<std::string> clicked = Words(child_.ReadLine(ReplyTimeoutMs));
        if (clicked.size() != 4 || clicked[0] != "clicked")
            throw std::runtime_error("the player did not answer a click");
        if (clicked[3] != expectedCaption)
            throw std::runtime_error("after the click the button reads \"" + clicked[3] +
                                     "\", not \"" + expectedCaption + "\" (see children.log)");
        return std::stoll(clicked[1]);
    }

private:
    static std::vector<std::string> Command(const Options& options,
                                            const std::vector<std::string>& entries) {
        std::vector<std::string> command{options.player};
        command.insert(command.end(), entries.begin(), entries.end());
        return command;
    }

    Child child_;
    std::int64_t shownNs_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// One CPU run: milliseconds on a CPU per second of sound, of the whole process and by thread name.
struct CpuRun {
    double wholeMsPerS = 0;
    std::map<std::string, double> threadMsPerS;
};

CpuRun MeasureCpuRun(pid_t pid, int durationS) {
    const auto before = ThreadCpuNs(pid);
    const std::int64_t cpuBeforeNs = ProcessCpuNs(pid);
    const std::int64_t beforeNs = NowNs();
    SleepMs(std::int64_t{durationS} * 1000);
    const auto after = ThreadCpuNs(pid);
    const std::int64_t cpuAfterNs = ProcessCpuNs(pid);
    const double seconds = static_cast<double>(NowNs() - beforeNs) / 1e9;
    CpuRun run{static_cast<double>(cpuAfterNs - cpuBeforeNs) / 1e6 / seconds, {}};
    for (const auto& [name, onCpuNs] : after) {
        const auto was = before.find(name);
        const std::int64_t usedNs = onCpuNs - (was == before.end() ? 0 : was->second);
        run.threadMsPerS[name] = static_cast<double>(usedNs) / 1e6 / seconds;
    }
    return run;
}

// The player's threads by the names the system gives them: its device thread, which runs
// libpulse's main loop too, is the one thread the player starts without naming it; the GUI thread
// is the first.
struct PlayerThread {
    const char* label;
    const char* name;
    bool audioPath;
};
constexpr PlayerThread PlayerThreads[] = {{"device thread", "unnamed", true},
                                          {"GUI thread", "main", false}};

double ThreadMsPerS(const CpuRun& run, const char* name) {
    const auto thread = run.threadMsPerS.find(name);
    return thread == run.threadMsPerS.end() ? 0 : thread->second;
}

double AudioPathMsPerS(const CpuRun& run) {
    double sum = 0;
    for (const PlayerThread& thread : PlayerThreads) {
        if (thread.audioPath)
            sum += ThreadMsPerS(run, thread.name);
    }
    return sum;
}

std::string ByThread(const CpuRun& run) {
    std::string out;
    for (const auto& [name, msPerS] : run.threadMsPerS)
        out += (out.empty() ? "" : ", ") + name + " " + Fixed(msPerS, 2);
    return out;
}

// A program that plays the same sound for one CPU run, at steady state, with nothing recording;
// the anchors play the bytes the player plays.
struct Contender {
    std::string name;
    std::function<CpuRun()> run;
};

struct CpuFigures {
    // By sink label, then by contender name: one entry per run.
    std::map<std::string, std::map<std::string, std::vector<CpuRun>>> runs;
    std::vector<double> playerPeakMB;
    std::vector<double> playerOwnMB;
};

// A module the server runs for as long as this lives.
class LoadedModule {
public:
    LoadedModule(const Options& options, const std::string& arguments)
        : log_(options.work + "/children.log") {
        std::vector<std::string> command{"pactl", "load-module"};
        const std::vector<std::string> words = Words(arguments);
        command.insert(command.end(), words.begin(), words.end());
        Child pactl(command, log_);
        index_ = pactl.ReadLine(ReplyTimeoutMs);
        pactl.Wait();
    }
    ~LoadedModule() { Child({"pactl", "unload-module", index_}, log_).Wait(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

private:
    std::string log_;
    std::string index_;
};

// Points every program started from now on at the sink (the server's default if empty).
void UseSink(const std::string& sink) {
    if (sink.empty())
        ::unsetenv("PULSE_SINK");
    else
        ::setenv("PULSE_SINK", sink.c_str(), 1);
}

// The contenders take turns on each sink, run after run, so the machine's load falls on all alike.
CpuFigures MeasureCpu(const Options& options, const SoundPlaylist& playlist) {
    const std::string stream = AnchorStream(playlist, WarmUpMs / 1000 + options.durationS + 5);
    const std::string raw = WriteWorkFile(options, "anchor.raw", stream);
    const std::string wav = WriteWorkFile(options, "anchor.wav", CanonicalWav(stream));
    const std::string log = options.work + "/children.log";
    CpuFigures figures;
    const auto steady = [&](Child& child) {
        SleepMs(WarmUpMs);
        const CpuRun run = MeasureCpuRun(child.Pid(), options.durationS);
        child.Stop(SIGTERM);
        return run;
    };
    const std::vector<Contender> contenders = {
        {"player",
         [&] {
             Player player(options, playlist.entries);
             player.Click("Stop");
             SleepMs(WarmUpMs);
             const CpuRun run = MeasureCpuRun(player.Pid(), options.durationS);
             figures.playerPeakMB.push_back(MB(MemoryKb(player.Pid(), "VmHWM")));
             figures.playerOwnMB.push_back(MB(MemoryKb(player.Pid(), "RssAnon")));
             player.Click("Play");
             return run;
         }},
        {"pacat",
         [&] {
             Child pacat(PacatCommand(options, raw, std::nullopt), log);
             return steady(pacat);
         }},
        {"mpv",
         [&] {
             Child mpv(MpvCommand(options, wav), log);
             return steady(mpv);
         }},
    };

    std::vector<std::unique_ptr<LoadedModule>> modules;
    for (const CpuSink& sink : options.server->cpuSinks) {
        if (!sink.moduleArguments.empty())
            modules.push_back(std::make_unique<LoadedModule>(options, sink.moduleArguments));
    }
    for (int r = 0; r < options.repeats; ++r) {
        for (const CpuSink& sink : options.server->cpuSinks) {
            UseSink(sink.name);
            for (const Contender& contender : contenders) {
                const CpuRun run = contender.run();
                std::printf("DETAIL\t%s, %s, run %d: %s CPU ms per s %.2f (%s)\n",
                            options.server->name.c_str(), sink.label.c_str(), r + 1,
                            contender.name.c_str(), run.wholeMsPerS, ByThread(run).c_str());
                figures.runs[sink.label][contender.name].push_back(run);
            }
        }
    }
    UseSink("");
    return figures;
}

std::vector<double> Figures(const std::vector<CpuRun>& runs, double (*figure)(const CpuRun&)) {
    std::vector<double> values;
    for (const CpuRun& run : runs)
        values.push_back(figure(run));
    return values;
}

double WholeMsPerS(const CpuRun& run) {
    return run.wholeMsPerS;
}

// How far the run furthest from the median lies from it, in percent of the median.
double SpreadPercent(const std::vector<double>& values) {
    const double median = Median(values);
    double widest = 0;
    for (double value : values)
        widest = std::max(widest, median > 0 ? std::abs(value - median) / median * 100 : 0);
    return widest;
}

void PrintCpuResults(const Options& options, const CpuFigures& figures) {
    for (const CpuSink& sink : options.server->cpuSinks) {
        const auto& runs = figures.runs.at(sink.label);
        const std::string on = options.server->name + ", " + sink.label + ": ";
        const double pacat = Median(Figures(runs.at("pacat"), WholeMsPerS));
        const auto row = [&](const std::string& what, double value, std::string target, bool met) {
            PrintResult({on + what + " CPU per s", value, pacat, "ms", 2, std::move(target), met});
        };
        const auto ratioTarget = [](double ratio) { return "<= " + Fixed(ratio, 0) + "x pacat"; };

        const std::vector<CpuRun>& player = runs.at("player");
        const double whole = Median(Figures(player, WholeMsPerS));
        row("player", whole, sink.wholeProgramTarget ? ratioTarget(WholeProgramTargetRatio) : "",
            whole <= WholeProgramTargetRatio * pacat);
        const double audioPath = Median(Figures(player, AudioPathMsPerS));
        row("player's audio path", audioPath, ratioTarget(AudioPathTargetRatio),
            audioPath <= AudioPathTargetRatio * pacat);
        for (const PlayerThread& thread : PlayerThreads) {
            std::vector<double> values;
            for (const CpuRun& run : player)
                values.push_back(ThreadMsPerS(run, thread.name));
            row(std::string("player's ") + thread.label, Median(values), "", true);
        }
        for (const auto& [name, contenderRuns] : runs) {
            if (name != "player" && name != "pacat")
                row(name, Median(Figures(contenderRuns, WholeMsPerS)), "", true);
        }

        double spread = 0;
        for (const auto& [name, contenderRuns] : runs)
            spread = std::max(spread, SpreadPercent(Figures(contenderRuns, WholeMsPerS)));
        PrintResult({on + "widest CPU run from its median", spread, std::nullopt, "%", 0,
                     "<= " + Fixed(RunSpreadTargetPercent, 0) + " %",
                     spread <= RunSpreadTargetPercent});
    }
}

struct LatencyFigures {
    std::vector<double> playerFirstSoundMs;
    std::vector<double> pacatFirstSoundMs;
    std::vector<double> playerBytesAfterStop;
    std::vector<double> pacatBytesAfterStop;
};

// Stops at different points of a block, so each sample stops with a different amount queued.
int PlayingMs(int sample) {
    return 1500 + (sample * 373) % 1000;
}

double FirstSoundMs(const Recorder& recorder, std::int64_t fromNs, const char* who) {
    const std::int64_t soundNs = recorder.FirstSoundAfterNs(fromNs, ReplyTimeoutMs);
    if (soundNs < 0)
        throw std::runtime_error(std::string("no sound reached the sink from ") + who);
    return static_cast<double>(soundNs - fromNs) / 1e6;
}

double BytesAfterStop(const Recorder& recorder, std::int64_t stopNs, const char* who) {
    SleepMs(SoundAfterStopWindowMs);
    const std::int64_t windowEndNs = stopNs + std::int64_t{SoundAfterStopWindowMs} * 1'000'000;
    if (recorder.SoundBytesBetween(windowEndNs - 100'000'000, windowEndNs) != 0)
        throw std::runtime_error(std::string("the sound goes on after stopping ") + who);
    return static_cast<double>(recorder.SoundBytesBetween(stopNs, windowEndNs));
}

LatencyFigures MeasureLatency(const Options& options, const SoundPlaylist& playlist) {
    const std::string raw = WriteWorkFile(options, "anchor.raw", AnchorStream(playlist, 10));
    const Recorder recorder(options.source);
    LatencyFigures figures;
    {
        Player player(options, playlist.entries);
        for (int s = 0; s < options.samples; ++s) {
            SleepMs(SilenceBeforePlayMs);
            const std::int64_t playNs = player.Click("Stop");
            figures.playerFirstSoundMs.push_back(FirstSoundMs(recorder, playNs, "the player"));
            SleepMs(PlayingMs(s));
            const std::int64_t stopNs = player.Click("Play");
            figures.playerBytesAfterStop.push_back(BytesAfterStop(recorder, stopNs, "the player"));
        }
    }
    for (int s = 0; s < options.samples; ++s) {
        SleepMs(SilenceBeforePlayMs);
        Child pacat(PacatCommand(options, raw, ServerBufferMs), options.work + "/children.log");
        figures.pacatFirstSoundMs.push_back(FirstSoundMs(recorder, pacat.SpawnedNs(), "pacat"));
        SleepMs(PlayingMs(s));
        const std::int64_t stopNs = NowNs();
        pacat.Stop(SIGTERM);
        figures.pacatBytesAfterStop.push_back(BytesAfterStop(recorder, stopNs, "pacat"));
    }
    std::printf("DETAIL\tfirst sound ms: player %s; pacat %s\n",
                Samples(figures.playerFirstSoundMs, 1).c_str(),
                Samples(figures.pacatFirstSoundMs, 1).c_str());
    std::printf("DETAIL\tbytes after stop: player %s; pacat %s (pieces arrive up to %d ms late)\n",
                Samples(figures.playerBytesAfterStop, 0).c_str(),
                Samples(figures.pacatBytesAfterStop, 0).c_str(), Recorder::FragmentMs);
    return figures;
}

// A window program once shown: how long it took, the CPU that took, and its memory once idle.
struct WindowSample {
    double startUpMs;
    double startUpCpuMs;
    double peakMB;
    double ownMB; // resident and not mapped from a file: what is the program's alone
};

WindowSample SampleWindow(pid_t pid, std::int64_t spawnedNs, std::int64_t shownNs) {
    const double startUpCpuMs = static_cast<double>(ProcessCpuNs(pid)) / 1e6;
    SleepMs(IdleBeforeMemoryMs);
    return {static_cast<double>(shownNs - spawnedNs) / 1e6, startUpCpuMs,
            MB(MemoryKb(pid, "VmHWM")), MB(MemoryKb(pid, "RssAnon"))};
}

std::vector<double> Column(const std::vector<WindowSample>& samples, double WindowSample::*field) {
    std::vector<double> column;
    for (const WindowSample& sample : samples)
        column.push_back(sample.*field);
    return column;
}

struct StartUpFigures {
    std::vector<WindowSample> player;
    std::vector<WindowSample> plain;   // the start-up anchor: a window and nothing in it
    std::vector<WindowSample> widgets; // the memory anchor: the player's kinds of widget, with text
};

// A bare window of the player's size, "plain" or "widgets", shown, sampled and ended.
WindowSample SampleBareWindow(const Options& options, const std::string& kind, int width,
                              int height) {
    Child bare({options.bare, std::to_string(width), std::to_string(height), kind},
               options.work + "/children.log");
    const std::vector<std::string> shown = Words(bare.ReadLine(ReplyTimeoutMs));
    if (shown.size() != 2 || shown[0] != "shown")
        throw std::runtime_error("the " + kind + " bare window did not show");
    const WindowSample sample = SampleWindow(bare.Pid(), bare.SpawnedNs(), std::stoll(shown[1]));
    bare.Send("quit");
    bare.Wait();
    return sample;
}

// The player and the bare windows take turns, so the machine's load falls on all alike.
StartUpFigures MeasureStartUp(const Options& options) {
    StartUpFigures figures;
    for (int s = 0; s < options.samples; ++s) {
        int width = 0;
        int height = 0;
        {
            const Player player(options, {});
            figures.player.push_back(
                SampleWindow(player.Pid(), player.SpawnedNs(), player.ShownNs()));
            width = player.Width();
            height = player.Height();
        }
        figures.plain.push_back(SampleBareWindow(options, "plain", width, height));
        figures.widgets.push_back(SampleBareWindow(options, "widgets", width, height));
    }
    const struct {
        const char* what;
        double WindowSample::*field;
    } columns[] = {{"start-up ms", &WindowSample::startUpMs},
                   {"start-up CPU ms", &WindowSample::startUpCpuMs},
                   {"peak RSS MB, shown and idle", &WindowSample::peakMB},
                   {"RSS not from files MB, idle", &WindowSample::ownMB}};
    for (const auto& c : columns) {
        std::printf("DETAIL\t%s: player %s; bare window %s; bare window with widgets %s\n", c.what,
                    Samples(Column(figures.player, c.field), 1).c_str(),
                    Samples(Column(figures.plain, c.field), 1).c_str(),
                    Samples(Column(figures.widgets, c.field), 1).c_str());
    }
    return figures;
}

bool Wanted(const Options& options, const std::string& figure) {
    return ("," + options.figures + ",").find("," + figure + ",") != std::string::npos;
}

void Run(const Options& options) {
    std::filesystem::create_directories(options.work);
    // The window's file list follows its folder: a busy one such as /tmp would cost it CPU.
    std::filesystem::current_path(options.work);
    const SoundPlaylist playlist = MakePlaylist(options.work);

    std::optional<StartUpFigures> startUp;
    if (Wanted(options, "start-up"))
        startUp = MeasureStartUp(options);
    std::optional<LatencyFigures> latency;
    if (Wanted(options, "latency"))
        latency = MeasureLatency(options, playlist);
    std::optional<CpuFigures> cpu;
    if (Wanted(options, "cpu")) {
        cpu = MeasureCpu(options, playlist);
        std::printf("DETAIL\tafter %d s of playing: peak RSS MB %s; RSS not from files MB %s\n",
                    options.durationS, Samples(cpu->playerPeakMB, 1).c_str(),
                    Samples(cpu->playerOwnMB, 1).c_str());
    }

    if (cpu)
        PrintCpuResults(options, *cpu);
    if (latency) {
        const int stopTargetBytes = options.server->stopTargetBytes;
        const double afterStop = Median(latency->playerBytesAfterStop);
        PrintResult({options.server->name + ": sound after Stop (pacat: killed)", afterStop,
                     Median(latency->pacatBytesAfterStop), "bytes", 0,
                     "<= " + std::to_string(stopTargetBytes) + " bytes",
                     afterStop <= stopTargetBytes});
        const double firstSound = Median(latency->playerFirstSoundMs);
        PrintResult({options.server->name + ": Play to first sound (pacat: from start)", firstSound,
                     Median(latency->pacatFirstSoundMs), "ms", 1,
                     "<= " + Fixed(FirstSoundTargetMs, 0) + " ms",
                     firstSound <= FirstSoundTargetMs});
    }
    if (startUp) {
        const double player = Median(Column(startUp->player, &WindowSample::startUpMs));
        const double bare = Median(Column(startUp->plain, &WindowSample::startUpMs));
        PrintResult({"start-up to window shown", player, bare, "ms", 1,
                     "<= " + Fixed(StartUpTargetRatio, 1) + "x bare window",
                     player <= StartUpTargetRatio * bare});
    }
    if (startUp && cpu) {
        const double player = Median(cpu->playerPeakMB);
        const double bare = Median(Column(startUp->widgets, &WindowSample::peakMB));
        PrintResult({"peak RSS while playing", player, bare, "MB", 1,
                     "<= bare window with widgets + " + Fixed(MemoryAllowanceMB, 0) + " MB",
                     player <= bare + MemoryAllowanceMB});
    }
}

} // namespace
} // namespace sonrel::bench

int main(int argc, char** argv) {
    using namespace sonrel::bench;
    return BenchMain("sonrel_bench_playback", argc, argv, ParseOptions, Run);
}
