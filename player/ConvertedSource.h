#pragma once
// A WAV source in any format the decoder knows, streamed as the output's 44,100 Hz 16-bit stereo:
// decoded by libsndfile, folded to stereo, resampled by libsoxr and dithered down to 16 bits, a
// block at a time, never the whole file at once.

#include "platform/files/Files.h"
#include "platform/files/WaveFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonrel {

// A range of a file's own sample bytes, as a region names it.
struct SampleBytes {
    std::int64_t startBytes = 0;
    std::int64_t lengthBytes = 0;
};

class ConvertedSource {
public:
    ConvertedSource();
    ~ConvertedSource();
    ConvertedSource(const ConvertedSource&) = delete;
    ConvertedSource& operator=(const ConvertedSource&) = delete;

    // Starts converting the samples of the WAV file open in file (which must stay open until
    // Close), all of them or the range given, rounded down to the file's whole frames. False,
    // with the reason in Error(), when the file cannot be decoded.
    bool Open(ByteFile& file, const WaveLayout& layout, std::optional<SampleBytes> range);
    void Close();
    bool IsOpen() const;

    // round(frames x 44,100 / rate) output frames, 4 bytes each.
    std::int64_t LengthBytes() const { return outputFrames_ * OutputFrameBytes; }
    // Up to count bytes of whole output frames; fewer only at the end, or when the file gives out.
    std::int32_t Read(std::uint8_t* out, std::int32_t count);
    // Goes on from positionBytes (whole frames) into the output.
    void Seek(std::int64_t positionBytes);

    const std::string& FormatText() const { return formatText_; } // "48000 Hz 24-bit mono"
    const std::string& Error() const { return error_; }

    static constexpr std::int64_t OutputFrameBytes = 4;

private:
    struct Decoder;
    struct Resampler;

    bool Produce();
    std::int64_t ReadCyclic(float* frames, std::int64_t count);
    void StartAt(std::int64_t outputFrame);
    void Fail(const std::string& reason);

    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<Resampler> resampler_;
    std::int64_t outputFrames_ = 0;
    std::int64_t outputPosition_ = 0; // frames delivered or skipped
    std::vector<float> pending_;      // converted frames not yet delivered, from pendingFrame_
    std::int64_t pendingFrame_ = 0;
    std::string formatText_;
    std::string error_;
};

} // namespace sonrel
