// Fill throughput: FillBuffer over a playlist of many short WAV and region entries, and over one
// long WAV file, each against plain read() calls that fetch the same bytes in the same order; and
// the GUI thread's time per fill when the only entry holds 8 bytes, and when it is a long file that
// is decoded and resampled (48 kHz 16-bit, 96 kHz 24-bit), against the long WAV's; and the GUI
// thread's time to open one file of each kind, against reading a header's 44 bytes.
#include "bench/BenchSupport.h"
#include "platform/files/WaveFile.h"
#include "player/PlaybackState.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tones.h"
#include "tests/support/VectorPlaylist.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace sonrel::bench {
namespace {

constexpr int ShortEntries = 512;
constexpr int LongWaveSeconds = 60;
constexpr int DefaultRepetitions = 9;
constexpr int TinyEntryBytes = 8;
constexpr double FillTargetMs = 5; // a fill may hold the window up no longer than this
constexpr double OpenTargetMs = 3; // an open may cost no more than this beyond its header's read
constexpr std::size_t CraftedChunks = 1'000'000;

// Where a source's bytes lie: the file that holds them, from which byte, how many.
struct Extent {
    std::string path;
    std::int64_t offsetBytes;
    std::int64_t lengthBytes;
};

struct Fixture {
    std::vector<std::string> entries;
    std::vector<Extent> extents; // the bytes the entries give, in playlist order
};

// Alternating WAV files and regions of one longer recording, 2,000 to 40,000 bytes each.
Fixture ShortEntryFixture(const test::TempFolder& folder) {
    Fixture fixture;
    const std::string recording = folder / "recording.wav";
    const std::int64_t recordingFrames = 30LL * SampleRateHz;
    WriteFile(recording, CanonicalWav(SoundFrames(recordingFrames, 1)));
    for (int i = 0; i < ShortEntries; ++i) {
        const std::int64_t bytes = (500 + (i * 7919) % 9500) * BytesPerFrame;
        if (i % 2 == 0) {
            const std::string path = folder / ("take" + std::to_string(i) + ".wav");
            WriteFile(path, CanonicalWav(SoundFrames(bytes / BytesPerFrame, i)));
            fixture.entries.push_back(path);
            fixture.extents.push_back({path, 44, bytes});
        } else {
            const std::int64_t start = (i * 104729) % (recordingFrames * BytesPerFrame - bytes);
            const std::int64_t startOnFrame = start - start % BytesPerFrame;
            const std::string path = folder / ("cut" + std::to_string(i) + ".reg");
            WriteFile(path, recording + "\r\n" + std::to_string(startOnFrame) + "\r\n" +
                                std::to_string(bytes) + "\r\n");
            fixture.entries.push_back(path);
            fixture.extents.push_back({recording, 44 + startOnFrame, bytes});
        }
    }
    return fixture;
}

Fixture LongWaveFixture(const test::TempFolder& folder) {
    const std::string path = folder / "long.wav";
    const std::int64_t frames = std::int64_t{LongWaveSeconds} * SampleRateHz;
    WriteFile(path, CanonicalWav(SoundFrames(frames, 2)));
    return {{path}, {{path, 44, frames * BytesPerFrame}}};
}

// One entry of two frames: a fill goes round the playlist 22,050 times.
Fixture TinyEntryFixture(const test::TempFolder& folder) {
    const std::string path = folder / "tiny.wav";
    WriteFile(path, CanonicalWav(SoundFrames(TinyEntryBytes / BytesPerFrame, 3)));
    return {{path}, {{path, 44, TinyEntryBytes}}};
}

// A minute of a tone in another format, which every fill converts.
Fixture ConvertedFixture(const test::TempFolder& folder, int format, int rate) {
    const std::string path = folder / ("converted" + std::to_string(rate) + ".wav");
    test::WriteTone(
        path, {SF_FORMAT_WAV | format, rate, 2, std::int64_t{LongWaveSeconds} * rate, 0.5, 1000});
    return {{path}, {}};
}

// As many chunks as a scan reads before the data, 5,000 bytes apart.
std::string SpreadChunks() {
    std::string chunks;
    for (int i = 1; i < MaxChunksBeforeData; ++i)
        chunks += test::Chunk("junk", std::string(4992, '\0'));
    return chunks;
}

// A file of a kind worth timing the open of: the data after a million empty chunks, or a converted
// file followed by them, as damaged or crafted files may be.
std::string OpenFixture(const test::TempFolder& folder, const std::string& kind) {
    const std::string path = folder / ("open-" + kind + ".wav");
    const std::int64_t frames = std::int64_t{LongWaveSeconds} * SampleRateHz;
    if (kind == "Canonical")
        WriteFile(path, CanonicalWav(SoundFrames(frames, 4)));
    else if (kind == "ChunksBeforeData")
        WriteFile(path, test::Riff(test::FormatChunk() + test::EmptyChunks(CraftedChunks) +
                                   test::Chunk("data", SoundFrames(SampleRateHz, 5))));
    else if (kind == "SpreadChunksBeforeData") // each chunk past the reach of one read
        WriteFile(path, test::Riff(test::FormatChunk() + SpreadChunks() +
                                   test::Chunk("data", SoundFrames(SampleRateHz, 6))));
    else if (kind == "ConvertedSpreadChunksBeforeData")
        WriteFile(path, test::Riff(test::PcmFormatChunk(2, 48000, 16) + SpreadChunks() +
                                   test::Chunk("data", SoundFrames(48000, 7))));
    else if (kind == "ImaAdpcm")
        test::WriteTone(path, {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 44100, 2, frames, 0.5, 1000});
    else
        test::WriteTone(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, frames, 0.5, 1000});
    if (kind == "ConvertedChunksAfterData") {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << test::EmptyChunks(CraftedChunks);
    }
    return path;
}

// One whole-file entry opened by a reader that has not met it before.
void OpenFile(benchmark::State& state, const std::string* path) {
    test::VectorPlaylist playlist({*path});
    std::ostringstream errors; // a file that cannot be played is named, not timed
    for (auto _ : state) {
        state.PauseTiming();
        auto reader = std::make_unique<PlaybackState>(playlist, errors);
        state.ResumeTiming();
        reader->OpenWaveSource(*path);
        benchmark::DoNotOptimize(reader->SourceLength());
    }
}

// The same entry opened again and again by one reader, as it comes round pass after pass.
void OpenFileAgain(benchmark::State& state, const std::string* path) {
    test::VectorPlaylist playlist({*path});
    std::ostringstream errors;
    auto reader = std::make_unique<PlaybackState>(playlist, errors);
    for (auto _ : state) {
        reader->OpenWaveSource(*path);
        benchmark::DoNotOptimize(reader->SourceLength());
    }
}

// The least any open costs: the file opened, its 44-byte header read, and closed.
void ReadHeader(benchmark::State& state, const std::string* path) {
    std::uint8_t header[44];
    for (auto _ : state) {
        const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, header, sizeof header));
        ::close(fd);
    }
}

void CountFills(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * BufferSize);
    state.counters["fills/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void FillFromPlaylist(benchmark::State& state, const Fixture* fixture) {
    test::VectorPlaylist playlist(fixture->entries);
    auto reader = std::make_unique<PlaybackState>(playlist); // Buffer is too big for the stack
    for (auto _ : state) {
        reader->FillBuffer(0);
        benchmark::DoNotOptimize(reader->Buffer().data());
        benchmark::ClobberMemory();
    }
    CountFills(state);
}

// The least any reader does for the same bytes: open each source's file once, read it, close it.
void ReadSameBytes(benchmark::State& state, const Fixture* fixture) {
    std::vector<std::uint8_t> buffer(BufferSize);
    std::size_t next = 0;
    std::int64_t doneInExtent = 0;
    int fd = -1;
    for (auto _ : state) {
        std::int64_t filled = 0;
        while (filled < BufferSize) {
            const Extent& extent = fixture->extents[next];
            if (fd < 0)
                fd = ::open(extent.path.c_str(), O_RDONLY | O_CLOEXEC);
            const std::int64_t wanted =
                std::min(extent.lengthBytes - doneInExtent, BufferSize - filled);
            const ssize_t got =
                ::pread(fd, buffer.data() + filled, static_cast<std::size_t>(wanted),
                        extent.offsetBytes + doneInExtent);
            if (got != wanted) {
                state.SkipWithError("short read");
                break;
            }
            filled += got;
            doneInExtent += got;
            if (doneInExtent == extent.lengthBytes) {
                ::close(fd);
                fd = -1;
                next = (next + 1) % fixture->extents.size();
                doneInExtent = 0;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    if (fd >= 0)
        ::close(fd);
    CountFills(state);
}

// Keeps the console output and remembers each benchmark's median throughput.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            const std::string name = run.run_name.function_name;
            if (run.counters.count("fills/s") == 0) {
                openMs[name] = run.GetAdjustedRealTime();
                continue;
            }
            bytesPerSecond[name] = run.counters.at("bytes_per_second").value;
            fillsPerSecond[name] = run.counters.at("fills/s").value;
        }
    }

    std::map<std::string, double> bytesPerSecond;
    std::map<std::string, double> fillsPerSecond;
    std::map<std::string, double> openMs; // the open rows, timed in ms
};

void PrintRow(const MedianReporter& medians, const std::string& figure, const std::string& fill,
              const std::string& read) {
    if (medians.bytesPerSecond.count(fill) == 0 || medians.bytesPerSecond.count(read) == 0)
        return;
    constexpr double BytesPerMB = 1e6;
    PrintResult({figure, medians.bytesPerSecond.at(fill) / BytesPerMB,
                 medians.bytesPerSecond.at(read) / BytesPerMB, "MB/s", 0, "", false});
    std::printf("DETAIL\t%s: %.0f fills/s, read() %.0f fills/s\n", figure.c_str(),
                medians.fillsPerSecond.at(fill), medians.fillsPerSecond.at(read));
}

void PrintFillTime(const MedianReporter& medians, const std::string& figure,
                   const std::string& fill, const std::string& anchor) {
    if (medians.fillsPerSecond.count(fill) == 0 || medians.fillsPerSecond.count(anchor) == 0)
        return;
    constexpr double MsPerSecond = 1000;
    const double ms = MsPerSecond / medians.fillsPerSecond.at(fill);
    PrintResult({figure, ms, MsPerSecond / medians.fillsPerSecond.at(anchor), "ms", 3,
                 "<= " + Fixed(FillTargetMs, 0) + " ms", ms <= FillTargetMs});
}

void PrintOpenTime(const std::map<std::string, double>& openMs, const std::string& kind,
                   const std::string& what) {
    if (openMs.count("Open" + kind) == 0 || openMs.count("ReadHeader") == 0)
        return;
    const double ms = openMs.at("Open" + kind);
    const double headerMs = openMs.at("ReadHeader");
    PrintResult({"GUI time per open, " + what + " (vs reading a header)", ms, headerMs, "ms", 3,
                 "<= header + " + Fixed(OpenTargetMs, 0) + " ms", ms <= headerMs + OpenTargetMs});
}

} // namespace
} // namespace sonrel::bench

int main(int argc, char** argv) {
    using namespace sonrel::bench;
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(DefaultRepetitions);
    std::string aggregatesOnly = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), aggregatesOnly.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    const sonrel::test::TempFolder folder;
    const Fixture shortEntries = ShortEntryFixture(folder);
    const Fixture longWave = LongWaveFixture(folder);
    const Fixture tinyEntry = TinyEntryFixture(folder);
    const Fixture converted48k = ConvertedFixture(folder, SF_FORMAT_PCM_16, 48000);
    const Fixture converted96k = ConvertedFixture(folder, SF_FORMAT_PCM_24, 96000);
    // Wall time: what a fill holds the GUI thread for, waits on the disk included.
    benchmark::RegisterBenchmark("FillShortEntries", FillFromPlaylist, &shortEntries)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ReadShortEntries", ReadSameBytes, &shortEntries)->UseRealTime();
    benchmark::RegisterBenchmark("FillLongWave", FillFromPlaylist, &longWave)->UseRealTime();
    benchmark::RegisterBenchmark("ReadLongWave", ReadSameBytes, &longWave)->UseRealTime();
    benchmark::RegisterBenchmark("FillTinyEntry", FillFromPlaylist, &tinyEntry)->UseRealTime();
    benchmark::RegisterBenchmark("Fill48kHz16Bit", FillFromPlaylist, &converted48k)->UseRealTime();
    benchmark::RegisterBenchmark("Fill96kHz24Bit", FillFromPlaylist, &converted96k)->UseRealTime();
    const std::pair<std::string, std::string> openKinds[] = {
        {"Canonical", "a canonical minute"},
        {"Converted", "a minute at 96 kHz 24-bit"},
        {"ImaAdpcm", "a minute of IMA ADPCM"},
        {"ChunksBeforeData", "a million empty chunks before the data"},
        {"ConvertedChunksAfterData", "96 kHz 24-bit, a million empty chunks after the data"},
        {"SpreadChunksBeforeData", "1,023 chunks of 5,000 bytes before the data"},
        {"ConvertedSpreadChunksBeforeData", "48 kHz, 1,023 chunks of 5,000 bytes before the data"},
    };
    std::map<std::string, std::string> openPaths;
    for (const auto& [kind, what] : openKinds)
        openPaths[kind] = OpenFixture(folder, kind);
    benchmark::RegisterBenchmark("ReadHeader", ReadHeader, &openPaths.at("Canonical"))
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (const auto& [kind, what] : openKinds)
        benchmark::RegisterBenchmark(("Open" + kind).c_str(), OpenFile, &openPaths.at(kind))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3);
    for (const char* kind : {"Canonical", "ChunksBeforeData"})
        benchmark::RegisterBenchmark((std::string("Open") + kind + "Again").c_str(), OpenFileAgain,
                                     &openPaths.at(kind))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3);

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintRow(reporter, "fill, 512 short WAV/region entries", "FillShortEntries",
             "ReadShortEntries");
    PrintRow(reporter, "fill, one long WAV", "FillLongWave", "ReadLongWave");
    PrintFillTime(reporter, "GUI time per fill, one 8-byte entry (vs one long WAV)",
                  "FillTinyEntry", "FillLongWave");
    PrintFillTime(reporter, "GUI time per fill, 48 kHz 16-bit stereo (vs one long WAV)",
                  "Fill48kHz16Bit", "FillLongWave");
    PrintFillTime(reporter, "GUI time per fill, 96 kHz 24-bit stereo (vs one long WAV)",
                  "Fill96kHz24Bit", "FillLongWave");
    for (const auto& [kind, what] : openKinds)
        PrintOpenTime(reporter.openMs, kind, what);
    PrintOpenTime(reporter.openMs, "CanonicalAgain", "a canonical minute, again");
    PrintOpenTime(reporter.openMs, "ChunksBeforeDataAgain",
                  "a million empty chunks before the data, again");
    return 0;
}
