/*
 * Scales blocks of 16-bit samples by a left and a right gain. A volume change only sets targets
 * and a per-frame step; the next blocks walk the gain there, carrying an unfinished ramp from
 * block to block. Nothing here locks, so calls must not overlap.
 */
#include "platform/sound/VolumeScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonrel {
namespace {

double Gain(std::uint16_t word) {
    return word / 65535.0;
}

} // namespace

// At least one channel and one ramp frame, so neither the frame size nor the step's divisor is
// zero; 44100 frames a second gives 882.
VolumeScaler::VolumeScaler(const SinkFormat& format)
    : channels_(std::max<std::uint16_t>(format.channels, 1)),
      rampFrames_(std::max<std::uint32_t>(format.framesPerSecond * RampMs / 1000, 1)) {}

void VolumeScaler::SetVolume(std::uint32_t volume) {
    target_[0] = Gain(static_cast<std::uint16_t>(volume & 0xFFFFu));
    target_[1] = Gain(static_cast<std::uint16_t>(volume >> 16));
    if (!scaledAny_) {
        std::copy(std::begin(target_), std::end(target_), gain_);
        return;
    }
    // A change in mid-ramp starts a full-length ramp from the gain reached, so there is no jump.
    rampLeft_ = rampFrames_;
    for (int side = 0; side < 2; ++side)
        step_[side] = (target_[side] - gain_[side]) / rampFrames_;
}

bool VolumeScaler::Transparent() const {
    return rampLeft_ == 0 && gain_[0] == 1.0 && gain_[1] == 1.0;
}

// Two uniform draws, one least significant bit wide each: a triangle over two bits.
double VolumeScaler::Dither() {
    const auto uniform = [this] {
        // Xorshift never reaches zero from a nonzero seed, so the noise cannot stick.
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        return noise_ / 4294967296.0 - 0.5;
    };
    return uniform() + uniform();
}

bool VolumeScaler::Scale(std::string_view block, std::string& scaled) {
    scaledAny_ = true;
    if (Transparent())
        return false;
    scaled.assign(block);
    const std::size_t frameBytes = std::size_t{channels_} * 2;
    const std::size_t frames = block.size() / frameBytes;
    char* at = scaled.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // The last ramp frame copies the target: 882 frames are 881 steps and a copy. Summed steps
        // could miss 1.0 by a rounding error, and Transparent compares exactly.
        if (rampLeft_ > 0 && --rampLeft_ == 0)
            std::copy(std::begin(target_), std::end(target_), gain_);
        else if (rampLeft_ > 0)
            for (int side = 0; side < 2; ++side)
                gain_[side] += step_[side];
        for (std::uint16_t channel = 0; channel < channels_; ++channel, at += 2) {
            // Channels past the second take the right gain; mono takes the left.
            const double gain = gain_[channel == 0 ? 0 : 1];
            if (gain == 1.0)
                continue;
            std::int16_t sample = 0;
            std::memcpy(&sample, at, 2);
            const double value = std::nearbyint(sample * gain + Dither());
            // Dither can push a near-full sample to 32768, which the cast could not hold.
            sample = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
            std::memcpy(at, &sample, 2);
        }
    }
    return true;
}

} // namespace sonrel
