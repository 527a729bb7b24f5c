#pragma once
// Tone files in any format libsndfile writes, and measurements of the 16-bit stereo the player
// makes of them: a tone's frequency, its peak and the share of the sound that is the tone.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <sndfile.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonrel::test {

struct ToneFile {
    int format; // SF_FORMAT_WAV | SF_FORMAT_PCM_24, ...
    int rate;
    int channels;
    std::int64_t frames;
    double amplitude;        // of full scale
    double hertz;            // in the first channel; the second gets HigherHertz, the rest silence
    double startSeconds = 0; // the tone's phase at frame 0, as if it had begun earlier
};

inline constexpr double HigherHertz = 1500;

// A sine in channel 0 (and HigherHertz in channel 1 of files with more than one).
inline void WriteTone(const std::string& path, const ToneFile& tone) {
    SF_INFO info{};
    info.samplerate = tone.rate;
    info.channels = tone.channels;
    info.format = tone.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    std::vector<double> frames(static_cast<std::size_t>(tone.channels) * 4096);
    for (std::int64_t first = 0; first < tone.frames; first += 4096) {
        const std::int64_t count = std::min<std::int64_t>(4096, tone.frames - first);
        for (std::int64_t f = 0; f < count; ++f) {
            const double t = tone.startSeconds + static_cast<double>(first + f) / tone.rate;
            for (int c = 0; c < tone.channels; ++c) {
                const double hertz = c == 0 ? tone.hertz : c == 1 ? HigherHertz : 0;
                frames[static_cast<std::size_t>(f * tone.channels + c)] =
                    hertz == 0 ? 0 : tone.amplitude * std::sin(2 * std::numbers::pi * hertz * t);
            }
        }
        sf_writef_double(file, frames.data(), count);
    }
    sf_close(file);
}

// One channel (0 left, 1 right) of 16-bit stereo bytes, in steps of full scale.
inline std::vector<double> Channel(const std::string& bytes, int channel) {
    std::vector<double> samples;
    for (std::size_t at = static_cast<std::size_t>(channel) * 2; at + 1 < bytes.size(); at += 4) {
        const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                                     static_cast<std::uint8_t>(bytes[at + 1]) << 8);
        samples.push_back(value / 32768.0);
    }
    return samples;
}

// By the rising zero crossings, placed between samples by straight lines.
inline double Frequency(const std::vector<double>& samples, double rate = 44100) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at =
                static_cast<double>(i - 1) + -samples[i - 1] / (samples[i] - samples[i - 1]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * rate / (last - first);
}

inline double Peak(const std::vector<double>& samples) {
    double peak = 0;
    for (double s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

// The share of the sound's power that a sine of that frequency holds (1 for a pure tone; noise
// and distortion lower it).
inline double ToneShare(const std::vector<double>& samples, double hertz, double rate = 44100) {
    double cosine = 0;
    double sine = 0;
    double total = 0;
    // Whole periods only, so that the sums below are the tone's own.
    const auto periods = static_cast<std::size_t>(std::floor(samples.size() * hertz / rate));
    const auto count = static_cast<std::size_t>(std::round(periods * rate / hertz));
    for (std::size_t i = 0; i < count && i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hertz * static_cast<double>(i) / rate;
        cosine += samples[i] * std::cos(phase);
        sine += samples[i] * std::sin(phase);
        total += samples[i] * samples[i];
    }
    if (total == 0)
        return 0;
    const double n = static_cast<double>(count);
    return (2 * (cosine * cosine + sine * sine) / n) / total;
}

} // namespace sonrel::test
