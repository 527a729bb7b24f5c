// The headless player's steady CPU per second of sound and its peak memory, beside pacat's at its
// defaults, in the same run, on a null sink that rewinds, as a machine nobody sits at runs it;
// with --alsa, also playing to that ALSA device beside aplay on the same device, and there at half
// volume, which the player scales itself, beside itself at full volume.
//   sonrel_bench_headless --work FOLDER --headless PATH [--alsa PCM] [--duration S] [--repeats N]
// Needs PULSE_SERVER; loads its own null sink there.
#include "bench/BenchSupport.h"
#include "bench/Processes.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace sonrel::bench {
namespace {

constexpr int WarmUpMs = 3000;           // the first fills and the stream's start left out
constexpr double CpuTargetRatio = 2;     // at most twice pacat's CPU
constexpr double ScalingTargetRatio = 2; // scaling the samples costs no more than the fill
constexpr double MemoryTargetMB = 10;    // at most pacat's peak RSS and this
constexpr char SinkName[] = "sonrel_bench_rewinding";

struct Options {
    std::string work;
    std::string headless;
    std::string alsaDevice; // none: no ALSA figures
    int durationS = 60;
    int repeats = 3;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    const bool read = ReadOptions(
        argc, argv,
        {{"--work", [&](const std::string& v) { options.work = v; }},
         {"--headless", [&](const std::string& v) { options.headless = v; }},
         {"--alsa", [&](const std::string& v) { options.alsaDevice = v; }},
         {"--duration", [&](const std::string& v) { options.durationS = std::stoi(v); }},
         {"--repeats", [&](const std::string& v) { options.repeats = std::stoi(v); }}});
    if (!read || options.work.empty() || options.headless.empty())
        throw std::invalid_argument(
            "usage: sonrel_bench_headless --work FOLDER --headless PATH [--alsa PCM] "
            "[--duration S] [--repeats N]");
    return options;
}

double MB(std::int64_t kb) {
    return static_cast<double>(kb) / 1024.0;
}

struct Measured {
    double cpuMsPerS;
    double peakMB;
};

// Steady CPU per second after the warm-up, and the peak resident set at the end.
Measured Measure(const std::vector<std::string>& command, const Options& options) {
    Child child(command, options.work + "/children.log");
    SleepMs(WarmUpMs);
    const std::int64_t cpuBeforeNs = ProcessCpuNs(child.Pid());
    const std::int64_t beforeNs = NowNs();
    SleepMs(std::int64_t{options.durationS} * 1000);
    const std::int64_t usedNs = ProcessCpuNs(child.Pid()) - cpuBeforeNs;
    const double seconds = static_cast<double>(NowNs() - beforeNs) / 1e9;
    const Measured measured{static_cast<double>(usedNs) / 1e6 / seconds,
                            MB(MemoryKb(child.Pid(), "VmHWM"))};
    child.Stop(SIGTERM);
    return measured;
}

// The player and its anchor take turns, so the machine's load falls on both alike.
void Compare(const std::string& what, const std::vector<std::string>& player,
             const std::string& anchorName, const std::vector<std::string>& anchor,
             const Options& options, double cpuTargetRatio = CpuTargetRatio) {
    std::vector<double> playerCpu, anchorCpu, playerPeak, anchorPeak;
    for (int repeat = 0; repeat < options.repeats; ++repeat) {
        const Measured ours = Measure(player, options);
        const Measured theirs = Measure(anchor, options);
        playerCpu.push_back(ours.cpuMsPerS);
        playerPeak.push_back(ours.peakMB);
        anchorCpu.push_back(theirs.cpuMsPerS);
        anchorPeak.push_back(theirs.peakMB);
    }
    std::printf("DETAIL\t%s CPU ms per s of sound over %d s: player %s; %s %s\n", what.c_str(),
                options.durationS, Samples(playerCpu, 2).c_str(), anchorName.c_str(),
                Samples(anchorCpu, 2).c_str());
    std::printf("DETAIL\t%s peak RSS MB: player %s; %s %s\n", what.c_str(),
                Samples(playerPeak, 1).c_str(), anchorName.c_str(), Samples(anchorPeak, 1).c_str());
    const double cpu = Median(playerCpu), cpuAnchor = Median(anchorCpu);
    PrintResult({what + " CPU per s of sound", cpu, cpuAnchor, "ms", 2,
                 "<= " + Fixed(cpuTargetRatio, 2) + "x " + anchorName,
                 cpu <= cpuTargetRatio * cpuAnchor});
    const double peak = Median(playerPeak), peakAnchor = Median(anchorPeak);
    PrintResult({what + " peak RSS (anchor: " + anchorName + ")", peak, peakAnchor, "MB", 1,
                 "<= " + anchorName + " + " + Fixed(MemoryTargetMB, 0) + " MB",
                 peak <= peakAnchor + MemoryTargetMB});
}

void Run(const Options& options) {
    std::filesystem::create_directories(options.work);
    // A null sink as desktops have them, which rewinds when a stream is reset or written ahead.
    if (std::system((std::string("pactl load-module module-null-sink sink_name=") + SinkName +
                     " rate=44100 format=s16le channels=2 >/dev/null")
                        .c_str()) != 0)
        throw std::runtime_error("cannot load the null sink (is PULSE_SERVER set?)");
    ::setenv("PULSE_SINK", SinkName, 1);

    std::vector<std::string> headless = {options.headless, "--play"};
    std::string round;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const std::string path = options.work + "/take" + std::to_string(seed) + ".wav";
        const std::string take = SoundFrames(7LL * SampleRateHz, seed);
        WriteFile(path, CanonicalWav(take));
        headless.push_back(path);
        round += take;
    }
    std::string stream;
    while (stream.size() < static_cast<std::size_t>(options.durationS + 10) * BytesPerSecond)
        stream += round;
    const std::string raw = options.work + "/anchor.raw";
    WriteFile(raw, stream);
    Compare("headless", headless, "pacat", {"pacat", "--raw", raw}, options);
    if (options.alsaDevice.empty())
        return;
    std::vector<std::string> alsa = headless;
    alsa.insert(alsa.begin() + 1, {"--output", "alsa:" + options.alsaDevice});
    Compare("ALSA " + options.alsaDevice + ": headless", alsa, "aplay",
            {"aplay", "-q", "-D", options.alsaDevice, "-t", "raw", "-f", "S16_LE", "-r", "44100",
             "-c", "2", raw},
            options);
    std::vector<std::string> halfVolume = alsa;
    halfVolume.insert(halfVolume.begin() + 1, {"--volume", "50"});
    Compare("ALSA " + options.alsaDevice + ": headless at 50 %", halfVolume, "itself at 100 %",
            alsa, options, ScalingTargetRatio);
}

} // namespace
} // namespace sonrel::bench

int main(int argc, char** argv) {
    using namespace sonrel::bench;
    return BenchMain("sonrel_bench_headless", argc, argv, ParseOptions, Run);
}
