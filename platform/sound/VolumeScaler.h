#pragma once
// The volume of an output that cannot set one itself: the device thread scales each block's
// 16-bit samples before they leave. Full volume leaves the bytes as they are; a change is ramped
// so it never clicks, and the scaled samples are rounded with TPDF dither.

#include "platform/sound/WaveSink.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sonrel {

// The wave output's volume: left in the low word, right in the high one, 0xFFFF each at full.
inline constexpr std::uint32_t FullVolume = 0xFFFFFFFFu;

class VolumeScaler {
public:
    static constexpr std::uint32_t RampMs = 20;

    explicit VolumeScaler(const SinkFormat& format);

    // Only 16-bit samples can be scaled.
    static bool CanScale(const SinkFormat& format) { return format.bitsPerSample == 16; }

    // The blocks scaled from now on ramp from the gain reached to this volume's; before the first
    // block nothing was heard to ramp from, so they start at it.
    void SetVolume(std::uint32_t volume);
    // True while blocks go out unchanged: at full volume with no ramp left.
    bool Transparent() const;
    // The block's frames, scaled, into `scaled`, and true; false, leaving `scaled` alone, where the
    // block goes out as it is. A last frame cut short is copied as it is.
    bool Scale(std::string_view block, std::string& scaled);

private:
    double Dither();

    std::uint16_t channels_;
    std::uint32_t rampFrames_;
    double gain_[2] = {1.0, 1.0}; // left, right: reached so far
    double target_[2] = {1.0, 1.0};
    double step_[2] = {0.0, 0.0}; // per frame while ramping
    std::uint32_t rampLeft_ = 0;  // frames
    bool scaledAny_ = false;
    std::uint32_t noise_ = 0x9E3779B9u;
};

} // namespace sonrel
