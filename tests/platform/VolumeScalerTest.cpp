/*
 * Feeds one-second 16-bit stereo tones through a volume scaler and compares the output, sample by
 * sample, with the input times the gain. Helpers turn samples into byte strings and back, and pack
 * two gains into one 32-bit volume. Most checks use a second block, because a change of volume
 * after the first one is spread over a ramp. The last two tests look at the start of the output
 * and at the ramp itself.
 */
#include "platform/sound/VolumeScaler.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sonrel {
namespace {

constexpr SinkFormat Stereo{2, 44100, 16};
// 44 whole frames out of 44.1, so a millisecond here is slightly short.
constexpr std::size_t FramesPerMs = 44;

std::string Frames(const std::vector<std::int16_t>& samples) {
    std::string bytes(samples.size() * 2, '\0');
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<std::int16_t> Samples(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A second of a 441 Hz tone at nearly full scale, the same on both channels.
std::string Tone() {
    std::vector<std::int16_t> samples;
    for (int frame = 0; frame < 44100; ++frame) {
        // One period is 100 frames, so frame 25 peaks at 30000. A second holds 441 whole periods,
        // and blocks played back to back join without a jump.
        const auto value =
            static_cast<std::int16_t>(std::lround(30000 * std::sin(frame * 2 * M_PI / 100)));
        samples.insert(samples.end(), {value, value});
    }
    return Frames(samples);
}

// Left goes in the low 16 bits, right in the high ones: Volume(0.5, 0.25) rounds to 0x8000 and
// 0x4000 and gives 0x40008000.
std::uint32_t Volume(double left, double right) {
    return static_cast<std::uint32_t>(std::lround(left * 65535)) |
           static_cast<std::uint32_t>(std::lround(right * 65535)) << 16;
}

TEST(VolumeScaler, FullVolumeLeavesTheBytesAsTheyAre) {
    VolumeScaler scaler(Stereo);
    EXPECT_TRUE(scaler.Transparent());
    scaler.SetVolume(Volume(0.125, 0.125));
    std::string scaled;
    scaler.Scale(Tone(), scaled);
    scaler.SetVolume(FullVolume);
    // This block carries the ramp back up, so the pass-through can be checked only on the one
    // after it.
    scaler.Scale(Tone(), scaled);
    EXPECT_TRUE(scaler.Transparent()) << "back at full once the ramp has run";
    scaled.clear();
    EXPECT_FALSE(scaler.Scale(Tone(), scaled)) << "the block's own bytes go out";
    EXPECT_TRUE(scaled.empty());
}

TEST(VolumeScaler, EachChannelIsScaledWithinDitherOfItsGain) {
    const struct {
        double left, right;
    } cases[] = {{0.125, 0.125}, {0.5, 0.25}, {0.0, 1.0}, {1.0 / 65535, 0.9}};
    const std::vector<std::int16_t> tone = Samples(Tone());
    for (const auto& volume : cases) {
        SCOPED_TRACE(testing::Message() << volume.left << " / " << volume.right);
        VolumeScaler scaler(Stereo);
        scaler.SetVolume(Volume(volume.left, volume.right));
        std::string scaled;
        scaler.Scale(Tone(), scaled); // the ramp
        scaler.Scale(Tone(), scaled);
        // Scale has to replace what the string held, not append to it: two blocks together would
        // run past the end of tone below.
        const std::vector<std::int16_t> out = Samples(scaled);
        // The gain as rounded to 16 bits, not as asked for: 0.5 becomes 32768 / 65535, which at
        // 30000 already differs by about 0.23.
        const double gains[] = {std::lround(volume.left * 65535) / 65535.0,
                                std::lround(volume.right * 65535) / 65535.0};
        double noise = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double error = out[i] - tone[i] * gains[i % 2];
            ASSERT_LE(std::abs(error), 1.5 + 1e-9) << "sample " << i;
            noise += error * error;
        }
        // Dithered, not truncated: the error is noise of about a bit, not a fixed offset.
        if (gains[0] < 1.0) {
            // Holds for the case 0 / 1 too: exact silence on the left beside an untouched right
            // would give zero noise and fail.
            EXPECT_GT(noise / out.size(), 0.05);
        }
    }
}

TEST(VolumeScaler, AVolumeSetBeforeAnyBlockHoldsFromTheFirstSample) {
    VolumeScaler scaler(Stereo);
    scaler.SetVolume(Volume(0.125, 0.125));
    std::string scaled;
    scaler.Scale(Tone(), scaled);
    const std::vector<std::int16_t> out = Samples(scaled), tone = Samples(Tone());
    const double gain = std::lround(0.125 * 65535) / 65535.0;
    for (std::size_t i = 0; i < 2 * FramesPerMs * 20; ++i)
        ASSERT_LE(std::abs(out[i] - tone[i] * gain), 1.5) << "sample " << i;
}

TEST(VolumeScaler, AChangeRampsSoNoMillisecondJumpsByMoreThanAQuarterOfIt) {
    VolumeScaler scaler(Stereo);
    std::string scaled;
    // A block at full volume comes first, since a volume set before any block would apply at once
    // without a ramp.
    scaler.Scale(Tone(), scaled);
    scaler.SetVolume(Volume(0.125, 0.125));
    scaler.Scale(Tone(), scaled);
    const std::vector<std::int16_t> out = Samples(scaled);
    const std::vector<std::int16_t> tone = Samples(Tone());
    // The gain of each millisecond, from how loud it is against the tone.
    std::vector<double> gains;
    for (std::size_t start = 0; start + FramesPerMs <= 44100; start += FramesPerMs) {
        double in = 0, got = 0;
        // Magnitudes of the left channel are summed, as signed samples of a wave would largely
        // cancel out.
        for (std::size_t frame = start; frame < start + FramesPerMs; ++frame) {
            in += std::abs(tone[frame * 2]);
            got += std::abs(out[frame * 2]);
        }
        gains.push_back(got / in);
    }
    const double change = 1.0 - 0.125;
    for (std::size_t ms = 1; ms < gains.size(); ++ms)
        ASSERT_LE(std::abs(gains[ms] - gains[ms - 1]), change / 4) << "at " << ms << " ms";
    // The first window may have dropped to 0.78125 at most, so the ramp has to start from the old
    // gain.
    EXPECT_NEAR(gains.front(), 1.0, change / 4);
    EXPECT_NEAR(gains.back(), 0.125, 0.01);
}

} // namespace
} // namespace sonrel
