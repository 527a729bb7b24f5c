// The Snapcast output's CPU per second of sound, beside a plain cat of the same bytes into the same
// pipe, in the same run: a private Snapcast server reads the pipe in real time, so both are paced
// alike. The player is the headless one with --output snapcast:, whole and its device thread alone.
//   sonrel_bench_snapcast --headless PATH [--duration S] [--repeats N]
#include "bench/BenchSupport.h"
#include "bench/Processes.h"
#include "tests/support/Snapcast.h"

#include <csignal>
#include <stdexcept>

namespace sonrel::bench {
namespace {

constexpr int WarmUpMs = 3000; // the first fills and the server's first reads left out
constexpr std::chrono::milliseconds ServerBuffer{400};

struct Options {
    std::string headless;
    int durationS = 20;
    int repeats = 3;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    const bool read = ReadOptions(
        argc, argv,
        {{"--headless", [&](const std::string& v) { options.headless = v; }},
         {"--duration", [&](const std::string& v) { options.durationS = std::stoi(v); }},
         {"--repeats", [&](const std::string& v) { options.repeats = std::stoi(v); }}});
    if (!read || options.headless.empty())
        throw std::invalid_argument(
            "usage: sonrel_bench_snapcast --headless PATH [--duration S] [--repeats N]");
    return options;
}

struct Measured {
    double wholeMsPerS;
    double deviceThreadMsPerS; // the threads that bear the program's name: the device thread
};

double MsPerSecond(std::int64_t cpuNs, std::int64_t wallNs) {
    return static_cast<double>(cpuNs) / 1e6 / (static_cast<double>(wallNs) / 1e9);
}

Measured Measure(const std::vector<std::string>& command, const std::string& log, int durationS) {
    Child child(command, log);
    SleepMs(WarmUpMs);
    const std::int64_t wholeBefore = ProcessCpuNs(child.Pid());
    const auto threadsBefore = ThreadCpuNs(child.Pid());
    const std::int64_t before = NowNs();
    SleepMs(std::int64_t{durationS} * 1000);
    const std::int64_t wall = NowNs() - before;
    const std::int64_t whole = ProcessCpuNs(child.Pid()) - wholeBefore;
    const auto threadsAfter = ThreadCpuNs(child.Pid());
    const auto unnamed = [](const std::map<std::string, std::int64_t>& threads) {
        const auto found = threads.find("unnamed");
        return found == threads.end() ? std::int64_t{0} : found->second;
    };
    const Measured measured{MsPerSecond(whole, wall),
                            MsPerSecond(unnamed(threadsAfter) - unnamed(threadsBefore), wall)};
    child.Stop(SIGTERM);
    return measured;
}

void Run(const Options& options) {
    test::PrivateSnapserver server(test::PrivateSnapserver::Source::Pipe, ServerBuffer);
    if (!server.Start())
        throw std::runtime_error("the Snapcast server did not start");
    const std::string work = server.Folder();
    const std::string log = work + "/children.log";

    std::vector<std::string> player = {options.headless, "--output",
                                       "snapcast:" + server.Fifo() +
                                           "?buffer=" + std::to_string(ServerBuffer.count())};
    std::string round;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const std::string path = work + "/take" + std::to_string(seed) + ".wav";
        const std::string take = SoundFrames(7LL * SampleRateHz, seed);
        WriteFile(path, CanonicalWav(take));
        player.push_back(path);
        round += take;
    }
    std::string stream;
    while (stream.size() < static_cast<std::size_t>(options.durationS + 10) * BytesPerSecond)
        stream += round;
    const std::string raw = work + "/anchor.raw";
    WriteFile(raw, stream);
    // exec: the shell opens the pipe and becomes cat, so the process measured is cat alone.
    const std::vector<std::string> cat = {"sh", "-c",
                                          "exec cat '" + raw + "' > '" + server.Fifo() + "'"};

    std::vector<double> playerWhole, playerDevice, catWhole;
    // Player and cat take turns, so the machine's load falls on both alike.
    for (int repeat = 0; repeat < options.repeats; ++repeat) {
        const Measured measured = Measure(player, log, options.durationS);
        playerWhole.push_back(measured.wholeMsPerS);
        playerDevice.push_back(measured.deviceThreadMsPerS);
        catWhole.push_back(Measure(cat, log, options.durationS).wholeMsPerS);
    }
    std::printf("DETAIL\tSnapcast pipe CPU ms per s of sound over %d s: player %s (device thread "
                "%s); cat %s\n",
                options.durationS, Samples(playerWhole, 3).c_str(),
                Samples(playerDevice, 3).c_str(), Samples(catWhole, 3).c_str());
    const double anchor = Median(catWhole);
    PrintResult({"Snapcast pipe: device thread CPU per s of sound (anchor: cat)",
                 Median(playerDevice), anchor, "ms", 3, "", true});
    PrintResult({"Snapcast pipe: headless player CPU per s of sound (anchor: cat)",
                 Median(playerWhole), anchor, "ms", 3, "", true});
}

} // namespace
} // namespace sonrel::bench

int main(int argc, char** argv) {
    using namespace sonrel::bench;
    return BenchMain("sonrel_bench_snapcast", argc, argv, ParseOptions, Run);
}
