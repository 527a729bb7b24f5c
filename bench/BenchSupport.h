#pragma once
// What every benchmark shares: a monotonic clock, medians, the one-line result format that
// scripts/bench gathers into its table, and sample files with sound in every frame.

#include "tests/support/WavFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonrel::bench {

inline constexpr int SampleRateHz = 44100;
inline constexpr int BytesPerFrame = 4;
inline constexpr int BytesPerSecond = SampleRateHz * BytesPerFrame;

// CLOCK_MONOTONIC is one clock for every process on the machine, so children's stamps compare.
inline std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline double Median(std::vector<double> values) {
    if (values.empty())
        throw std::invalid_argument("median of nothing");
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string Samples(const std::vector<double>& values, int decimals) {
    std::string out;
    for (double v : values)
        out += (out.empty() ? "" : " ") + Fixed(v, decimals);
    return out;
}

// Hands each "--name value" pair of the command line to its setter; false when a name is unknown
// or has no value.
using OptionSetters = std::map<std::string, std::function<void(const std::string&)>>;

inline bool ReadOptions(int argc, char** argv, const OptionSetters& setters) {
    for (int i = 1; i < argc; i += 2) {
        const auto setter = setters.find(argv[i]);
        if (setter == setters.end() || i + 1 >= argc)
            return false;
        setter->second(argv[i + 1]);
    }
    return true;
}

// A benchmark's main: its options read, then its runs; an error ends it with one line.
template <typename Options>
int BenchMain(const char* name, int argc, char** argv, Options (*parse)(int, char**),
              void (*run)(const Options&)) {
    try {
        run(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 1;
    }
    return 0;
}

// One row of the table: the figure and its anchor, both already with their units.
struct Result {
    std::string figure;
    double value;
    std::optional<double> anchor; // none when the figure stands alone
    std::string unit;
    int decimals;
    std::string target; // how the target reads in the table; empty when there is none
    bool met;
};

// "RESULT", then tab-separated: figure, value, anchor, ratio, target, met.
inline void PrintResult(const Result& r) {
    const std::string anchor = r.anchor ? Fixed(*r.anchor, r.decimals) + " " + r.unit : "-";
    const std::string ratio = r.anchor && *r.anchor > 0 ? Fixed(r.value / *r.anchor, 2) + "x" : "-";
    const std::string met = r.target.empty() ? "-" : r.met ? "yes" : "NO";
    std::printf("RESULT\t%s\t%s %s\t%s\t%s\t%s\t%s\n", r.figure.c_str(),
                Fixed(r.value, r.decimals).c_str(), r.unit.c_str(), anchor.c_str(), ratio.c_str(),
                r.target.empty() ? "-" : r.target.c_str(), met.c_str());
    std::fflush(stdout);
}

// The tests' own canonical WAV files, so a benchmark plays what the tests check.
using test::CanonicalWav;

// A sawtooth whose samples are never zero, so every frame played is told apart from silence;
// seed makes files differ.
inline std::string SoundFrames(std::int64_t frames, std::uint32_t seed) {
    std::string out(static_cast<std::size_t>(frames * BytesPerFrame), '\0');
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto left = static_cast<std::int16_t>(1000 + (f * 37 + seed * 101) % 20000);
        const auto right = static_cast<std::int16_t>(-1000 - (f * 53 + seed * 211) % 20000);
        const auto at = static_cast<std::size_t>(f * BytesPerFrame);
        out[at] = static_cast<char>(left & 0xFF);
        out[at + 1] = static_cast<char>((left >> 8) & 0xFF);
        out[at + 2] = static_cast<char>(right & 0xFF);
        out[at + 3] = static_cast<char>((right >> 8) & 0xFF);
    }
    return out;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace sonrel::bench
