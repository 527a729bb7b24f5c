// ConvertedSource on Windows, where no build of the decoder and the resampler is at hand: a file
// in any format but the output's is named as one this build cannot play, and passed over.
#include "player/ConvertedSource.h"

namespace sonrel {

struct ConvertedSource::Decoder {};
struct ConvertedSource::Resampler {};

ConvertedSource::ConvertedSource() = default;
ConvertedSource::~ConvertedSource() = default;

bool ConvertedSource::IsOpen() const {
    return false;
}

void ConvertedSource::Close() {}

bool ConvertedSource::Open(ByteFile& /*file*/, const WaveLayout& layout,
                           std::optional<SampleBytes> /*range*/) {
    const WaveFormat& format = *layout.format;
    error_ = "only 44100 Hz 16-bit stereo PCM plays on Windows, and this file holds " +
             std::to_string(format.sampleRate) + " Hz " + std::to_string(format.bitsPerSample) +
             "-bit, " + std::to_string(format.channels) + " channel(s), format tag " +
             std::to_string(format.formatTag);
    return false;
}

std::int32_t ConvertedSource::Read(std::uint8_t* /*out*/, std::int32_t /*count*/) {
    return 0;
}

void ConvertedSource::Seek(std::int64_t /*positionBytes*/) {}

} // namespace sonrel
