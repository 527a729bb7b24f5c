#include "player/ConvertedSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <sndfile.h>
#include <soxr.h>
#include <vector>

namespace sonrel {

namespace {

constexpr std::int64_t OutputRate = 44100;
// Below this the resampler's run-up before each start makes minutes of output, held up by a fill.
constexpr std::int64_t MinInputRate = 1000;
constexpr std::int64_t MaxInputRate = 768000;
// Also the limit below which Open keeps the whole range in memory.
constexpr std::int64_t ChunkFrames = 4096; // input frames decoded at a time
// Input frames the resampler sees before the first frame it delivers: past its filter's reach, so
// the start hears what comes before it (the entry's own end, as it loops) instead of silence.
constexpr std::int64_t ContextFrames = 2048;
// One 16-bit step is 1/32768 in float, so 16-bit samples come back unchanged when no dither is
// added.
constexpr float FullScale = 32768.0f;
constexpr float MinusThreeDb = 0.70710678f;

// libsndfile reads the file through the player's own open ByteFile, which for it ends where the
// sample data does: it would otherwise read on through whatever chunks follow, however many.
struct FileIo {
    ByteFile* file = nullptr;
    std::int64_t position = 0;
    std::int64_t endBytes = 0;

    static sf_count_t Length(void* self) { return static_cast<FileIo*>(self)->endBytes; }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        auto* io = static_cast<FileIo*>(self);
        const std::int64_t base = whence == SEEK_SET   ? 0
                                  : whence == SEEK_CUR ? io->position
                                                       : io->endBytes;
        if (base + offset < 0 || !io->file->Seek(base + offset))
            return -1;
        io->position = base + offset;
        return io->position;
    }
    static sf_count_t Read(void* out, sf_count_t count, void* self) {
        auto* io = static_cast<FileIo*>(self);
        count = std::clamp<sf_count_t>(count, 0, io->endBytes - io->position);
        sf_count_t done = 0;
        while (done < count) {
            const auto ask = static_cast<std::int32_t>(std::min<sf_count_t>(count - done, 1 << 30));
            const std::int32_t got = io->file->Read(static_cast<char*>(out) + done, ask);
            done += got;
            if (got < ask)
                break;
        }
        io->position += done;
        return done;
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* self) { return static_cast<FileIo*>(self)->position; }
};

// Bytes of one frame of the file's own sample data; 0 for encodings that pack frames in blocks.
std::int64_t FileFrameBytes(const SF_INFO& info) {
    // Stays 0 for encodings not listed, which tells Open to use an average instead. A 24-bit
    // stereo file gives 3 * 2 = 6.
    std::int64_t sampleBytes = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_ULAW:
        sampleBytes = 1;
        break;
    case SF_FORMAT_PCM_16:
        sampleBytes = 2;
        break;
    case SF_FORMAT_PCM_24:
        sampleBytes = 3;
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        sampleBytes = 4;
        break;
    case SF_FORMAT_DOUBLE:
        sampleBytes = 8;
        break;
    default:
        break;
    }
    return sampleBytes * info.channels;
}

std::string EncodingText(int format) {
    // The mask drops the container and byte order bits, leaving the sample encoding.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_16:
        return "16-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    case SF_FORMAT_ALAW:
        return "A-law";
    case SF_FORMAT_ULAW:
        return "u-law";
    case SF_FORMAT_IMA_ADPCM:
        return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM:
        return "MS ADPCM";
    case SF_FORMAT_GSM610:
        return "GSM 6.10";
    default:
        return "encoded";
    }
}

std::string ChannelsText(int channels) {
    if (channels == 1)
        return "mono";
    if (channels == 2)
        return "stereo";
    return std::to_string(channels) + " channels";
}

// Whether the decoded samples are already whole 16-bit values, which then need no dither.
bool HoldsAtMost16Bits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return false;
    default:
        return true;
    }
}

// Where each channel goes in stereo, by the usual fold-down: centre and surrounds at -3 dB, the
// low-frequency channel left out. Files that name no positions use the WAV speaker order.
std::array<float, 2> FoldCoefficients(int position) {
    // The default takes the centres and unknown positions, which go to both sides equally.
    switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return {1.0f, 0.0f};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return {0.0f, 1.0f};
    case SF_CHANNEL_MAP_LFE:
        return {0.0f, 0.0f};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return {MinusThreeDb, 0.0f};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return {0.0f, MinusThreeDb};
    default:
        return {MinusThreeDb, MinusThreeDb};
    }
}

constexpr int WaveSpeakerOrder[] = {
    SF_CHANNEL_MAP_FRONT_LEFT,
    SF_CHANNEL_MAP_FRONT_RIGHT,
    SF_CHANNEL_MAP_FRONT_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
};

// Per input channel, its share of left and right, scaled so that no side sums above full scale.
std::vector<std::array<float, 2>> FoldDown(SNDFILE* sndfile, int channels) {
    // Starts as invalid so that channels beyond the speaker table still get a share, through the
    // default of FoldCoefficients.
    std::vector<int> positions(static_cast<std::size_t>(channels), SF_CHANNEL_MAP_INVALID);
    if (sf_command(sndfile, SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                   static_cast<int>(positions.size() * sizeof(int))) != SF_TRUE) {
        for (std::size_t c = 0; c < positions.size() && c < std::size(WaveSpeakerOrder); ++c)
            positions[c] = WaveSpeakerOrder[c];
    }
    std::vector<std::array<float, 2>> fold;
    std::array<float, 2> sums{};
    for (int position : positions) {
        fold.push_back(FoldCoefficients(position));
        sums[0] += fold.back()[0];
        sums[1] += fold.back()[1];
    }
    // The 1.0 keeps quiet layouts from being amplified and avoids dividing by zero. For six
    // channels in WAV order the left sum is 1 + 0.707 + 0.707 = 2.414, so the scale is 0.414:
    // front left goes in at 0.414, the centre at 0.293.
    const float scale = 1.0f / std::max({sums[0], sums[1], 1.0f});
    for (auto& shares : fold)
        shares = {shares[0] * scale, shares[1] * scale};
    return fold;
}

} // namespace

// The open file and the range to play from it. libsndfile keeps a pointer to io, so a Decoder must
// stay at one address while open; it lives behind a unique_ptr, which can be moved without moving
// it.
struct ConvertedSource::Decoder {
    FileIo io;
    SF_VIRTUAL_IO callbacks{FileIo::Length, FileIo::Seek, FileIo::Read, FileIo::Write,
                            FileIo::Tell};
    SNDFILE* sndfile = nullptr;
    SF_INFO info{};
    std::int64_t firstFrame = 0;
    std::int64_t frames = 0;                // in the range
    std::int64_t cursor = 0;                // the range's next frame to decode
    std::vector<float> smallRange;          // a range shorter than a chunk, decoded once
    std::vector<std::array<float, 2>> fold; // more than two channels only
    int workChannels = 2;                   // mono stays mono until it is written out
    bool dither = false;
    bool ended = false; // the file gave out before the range did
    std::vector<float> decoded;
    std::uint32_t noise = 1;

    ~Decoder() {
        if (sndfile != nullptr)
            sf_close(sndfile);
    }

    // Decodes up to count frames of the range from the cursor on, folded to workChannels.
    std::int64_t Decode(float* out, std::int64_t count) {
        // Clipping to the range keeps a neighbouring entry's sound out. At the range's end the
        // count becomes 0, which does not set ended.
        count = std::min(count, frames - cursor);
        // Empty while Open fills it, so that first decode still goes to the file.
        if (!smallRange.empty()) {
            std::copy_n(smallRange.begin() + cursor * workChannels, count * workChannels, out);
            cursor += count;
            return count;
        }
        std::int64_t got = 0;
        if (fold.empty()) {
            got = sf_readf_float(sndfile, out, count);
        } else {
            decoded.resize(static_cast<std::size_t>(count * info.channels));
            got = sf_readf_float(sndfile, decoded.data(), count);
            FoldToStereo(got, out);
        }
        cursor += got;
        // Stops ReadCyclic from asking a file that gives nothing over and over. StartAt clears it,
        // so a seek tries the file again.
        if (got < count)
            ended = true;
        return got;
    }

    // The parameter hides the member of the same name: it is the number of frames just put into
    // decoded.
    void FoldToStereo(std::int64_t frames, float* out) const {
        for (std::int64_t f = 0; f < frames; ++f) {
            float left = 0.0f;
            float right = 0.0f;
            for (std::size_t c = 0; c < fold.size(); ++c) {
                const float sample = decoded[static_cast<std::size_t>(f) * fold.size() + c];
                left += sample * fold[c][0];
                right += sample * fold[c][1];
            }
            out[2 * f] = left;
            out[2 * f + 1] = right;
        }
    }

    // The frame counts from the start of the range; with the range in memory, moving the cursor is
    // enough.
    void SeekTo(std::int64_t frame) {
        cursor = frame;
        if (smallRange.empty())
            sf_seek(sndfile, firstFrame + frame, SEEK_SET);
    }

    // Triangular noise of one step's width either way: the error of the rounding that follows
    // no longer follows the signal.
    float Dither() {
        // The unsigned product wraps by design. The top 24 bits fit a float exactly and scale to 0
        // up to just under 1, so the difference of two draws lies between -1 and 1 and is mostly
        // near 0. A seek does not reset noise, so rereading a dithered passage can differ in its
        // last bits.
        const auto next = [this] {
            noise = noise * 1664525u + 1013904223u;
            return static_cast<float>(noise >> 8) * (1.0f / 16777216.0f);
        };
        return next() - next();
    }

    std::int16_t ToSixteenBits(float sample) {
        float scaled = sample * FullScale + (dither ? Dither() : 0.0f);
        // Infinity or NaN from a float file becomes silence, as rounding it to an integer has no
        // defined result.
        if (!std::isfinite(scaled))
            scaled = 0.0f;
        // The clamp comes before the conversion so that loud input flattens instead of wrapping
        // round: 1.0 scales to 32768 and is written as 32767.
        return static_cast<std::int16_t>(std::lrint(std::clamp(scaled, -FullScale, FullScale - 1)));
    }
};

// The soxr state with what StartAt and Produce need to line its output up with output frames. It
// exists only when the file's rate is not 44100 Hz; a null resampler_ means frames pass straight
// through.
struct ConvertedSource::Resampler {
    soxr_t soxr = nullptr;
    std::int64_t unitIn = 1; // input frames that make a whole number of output frames
    std::int64_t unitOut = 1;
    std::int64_t discardFrames = 0; // output frames still to drop before the first one delivered
    bool flushed = false;
    std::vector<float> input;
    std::vector<float> output;

    ~Resampler() {
        if (soxr != nullptr)
            soxr_delete(soxr);
    }
};

ConvertedSource::ConvertedSource() = default;
ConvertedSource::~ConvertedSource() = default;

bool ConvertedSource::IsOpen() const {
    return decoder_ != nullptr;
}

// Leaves error_ in place, so the reason for a failure outlives the close; Open clears it for the
// next attempt.
void ConvertedSource::Close() {
    resampler_.reset();
    decoder_.reset();
    pending_.clear();
    pendingFrame_ = 0;
    outputFrames_ = 0;
    outputPosition_ = 0;
}

void ConvertedSource::Fail(const std::string& reason) {
    Close();
    error_ = reason;
}

bool ConvertedSource::Open(ByteFile& file, const WaveLayout& layout,
                           std::optional<SampleBytes> range) {
    Close();
    error_.clear();
    auto decoder = std::make_unique<Decoder>();
    decoder->io.file = &file;
    const std::int64_t fileBytes = file.Size();
    // The sample data as far as the file holds it, and its pad byte where the file has one.
    const std::int64_t dataBytes = std::min(layout.dataBytes, fileBytes - layout.dataOffsetBytes);
    decoder->io.endBytes =
        std::min(fileBytes, layout.dataOffsetBytes + dataBytes + (dataBytes & 1));
    file.Seek(0);
    decoder->sndfile = sf_open_virtual(&decoder->callbacks, SFM_READ, &decoder->info, &decoder->io);
    if (decoder->sndfile == nullptr) {
        Fail(sf_strerror(nullptr));
        return false;
    }
    const SF_INFO& info = decoder->info;
    if (info.channels <= 0 || info.samplerate < MinInputRate || info.samplerate > MaxInputRate) {
        Fail("unsupported sample rate " + std::to_string(info.samplerate) + " Hz");
        return false;
    }
    formatText_ = std::to_string(info.samplerate) + " Hz " + EncodingText(info.format) + " " +
                  ChannelsText(info.channels);
    decoder->frames = std::max<std::int64_t>(info.frames, 0);
    if (range) {
        // The file's own frame size, or for block encodings its bytes per frame on average.
        const std::int64_t frameBytes = FileFrameBytes(info);
        const auto toFrames = [&](std::int64_t bytes) {
            if (frameBytes > 0)
                return bytes / frameBytes;
            // Cut to the data first, so the product fits the frames' count.
            return dataBytes <= 0 ? 0
                                  : static_cast<std::int64_t>(
                                        static_cast<long double>(std::min(bytes, dataBytes)) *
                                        decoder->frames / dataBytes);
        };
        decoder->firstFrame = std::min(toFrames(range->startBytes), decoder->frames);
        decoder->frames =
            std::min(toFrames(range->lengthBytes), decoder->frames - decoder->firstFrame);
    }
    decoder->workChannels = info.channels == 1 ? 1 : 2;
    if (info.channels > 2)
        decoder->fold = FoldDown(decoder->sndfile, info.channels);
    const bool resampling = info.samplerate != OutputRate;
    decoder->dither = resampling || info.channels > 2 || !HoldsAtMost16Bits(info.format);
    if (decoder->frames > 0 && decoder->frames < ChunkFrames) {
        std::vector<float> frames(
            static_cast<std::size_t>(decoder->frames * decoder->workChannels));
        sf_seek(decoder->sndfile, decoder->firstFrame, SEEK_SET);
        const std::int64_t got = decoder->Decode(frames.data(), decoder->frames);
        frames.resize(static_cast<std::size_t>(got * decoder->workChannels));
        decoder->frames = got;
        decoder->smallRange = std::move(frames);
    }
    const std::int64_t rate = info.samplerate;
    outputFrames_ = (decoder->frames * OutputRate + rate / 2) / rate;
    decoder_ = std::move(decoder);
    if (resampling) {
        auto resampler = std::make_unique<Resampler>();
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler->soxr = soxr_create(static_cast<double>(rate), OutputRate,
                                      static_cast<unsigned>(decoder_->workChannels), &error, &io,
                                      &quality, nullptr);
        if (resampler->soxr == nullptr) {
            Fail(std::string("cannot resample: ") + error);
            return false;
        }
        const std::int64_t common = std::gcd(rate, OutputRate);
        resampler->unitIn = rate / common;
        resampler->unitOut = OutputRate / common;
        resampler_ = std::move(resampler);
    }
    StartAt(0);
    return true;
}

void ConvertedSource::Seek(std::int64_t positionBytes) {
    // The division drops a partial frame, so a seek lands on a frame start; positions past the end
    // are held at the end, where Read returns 0.
    if (IsOpen())
        StartAt(std::clamp<std::int64_t>(positionBytes / OutputFrameBytes, 0, outputFrames_));
}

// The resampler starts afresh on a whole unit of input that maps onto a whole output frame, with
// the range's frames before it (round from its end) as context, and drops what leads up to the
// frame asked for.
void ConvertedSource::StartAt(std::int64_t outputFrame) {
    pending_.clear();
    pendingFrame_ = 0;
    outputPosition_ = outputFrame;
    decoder_->ended = false;
    if (!resampler_) {
        // Without resampling, output frames and range frames are the same.
        decoder_->SeekTo(std::min(outputFrame, decoder_->frames));
        return;
    }
    Resampler& r = *resampler_;
    soxr_clear(r.soxr);
    r.flushed = false;
    // At 48000 Hz, output frame 1000 lies in unit 6, which starts at output frame 882, leaving 118
    // to skip.
    const std::int64_t units = outputFrame / r.unitOut;
    // Rounded up, so the context is at least ContextFrames: 13 units of 160 make 2080 input
    // frames.
    const std::int64_t contextUnits = (ContextFrames + r.unitIn - 1) / r.unitIn;
    // Continuing the example, 13 * 147 + 118 = 2029 frames to drop.
    r.discardFrames = contextUnits * r.unitOut + (outputFrame - units * r.unitOut);
    // At least 1, so an empty range does not divide by zero.
    const std::int64_t frames = std::max<std::int64_t>(decoder_->frames, 1);
    // The remainder of a negative number is negative, hence the added frames. In the example, (6 -
    // 13) * 160 = -1120, which in a range of 100000 frames becomes 98880.
    decoder_->SeekTo(((units - contextUnits) * r.unitIn % frames + frames) % frames);
}

// Decodes the range round and round, so the resampler hears the entry's start after its end.
std::int64_t ConvertedSource::ReadCyclic(float* frames, std::int64_t count) {
    Decoder& d = *decoder_;
    std::int64_t done = 0;
    // Comes back short only when the range is empty or the file gives out; otherwise the cursor
    // wraps until count is met.
    while (done < count && !d.ended && d.frames > 0) {
        if (d.cursor >= d.frames)
            d.SeekTo(0);
        done += d.Decode(frames + done * d.workChannels, count - done);
    }
    return done;
}

// Adds converted frames to pending_; false when nothing more will come.
bool ConvertedSource::Produce() {
    Decoder& d = *decoder_;
    const auto channels = static_cast<std::size_t>(d.workChannels);
    if (!resampler_) {
        // Overwrites pending_, which is fine because Read calls here once it has used up what was
        // there.
        pending_.resize(static_cast<std::size_t>(ChunkFrames) * channels);
        const std::int64_t got = d.Decode(pending_.data(), ChunkFrames);
        pending_.resize(static_cast<std::size_t>(got) * channels);
        pendingFrame_ = 0;
        return got > 0;
    }
    Resampler& r = *resampler_;
    if (r.flushed)
        return false;
    r.input.resize(static_cast<std::size_t>(ChunkFrames) * channels);
    const std::int64_t got = ReadCyclic(r.input.data(), ChunkFrames);
    // After the last input, a call without input drains what the filter still holds.
    r.flushed = got == 0;
    // Room for the chunk's own output plus a chunk of slack for frames the filter held back: 3763
    // + 4096 at 48000 Hz.
    const auto room = static_cast<std::size_t>(ChunkFrames * r.unitOut / r.unitIn + ChunkFrames);
    r.output.resize(room * channels);
    // Drops the frames already read, so pendingFrame_ can start from 0 again.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingFrame_) *
                                                            static_cast<std::ptrdiff_t>(channels));
    pendingFrame_ = 0;
    std::size_t offered = 0;
    std::size_t made = 0;
    std::size_t used = 0;
    do {
        // A null input tells soxr that the signal has ended. Then got is 0 and the loop runs once.
        const float* in = r.flushed ? nullptr : r.input.data() + offered * channels;
        soxr_process(r.soxr, in, static_cast<std::size_t>(got) - offered, &used, r.output.data(),
                     room, &made);
        offered += used;
        // The run-up may span several calls: with 2029 to drop and 1500 made, all 1500 go and 529
        // are left for later.
        const auto dropped = static_cast<std::size_t>(
            std::min<std::int64_t>(r.discardFrames, static_cast<std::int64_t>(made)));
        r.discardFrames -= static_cast<std::int64_t>(dropped);
        pending_.insert(pending_.end(),
                        r.output.begin() + static_cast<std::ptrdiff_t>(dropped * channels),
                        r.output.begin() + static_cast<std::ptrdiff_t>(made * channels));
    } while (offered < static_cast<std::size_t>(got) && (used > 0 || made > 0));
    // True can come with nothing added, while the filter fills or the run-up is dropped; Read
    // simply calls again.
    return !r.flushed || made > 0;
}

// Fills whole frames, so a count that is not a multiple of the frame size is rounded down. Returns
// the bytes written, fewer than asked at the end of the range or when the source gives out.
std::int32_t ConvertedSource::Read(std::uint8_t* out, std::int32_t count) {
    if (!IsOpen() || count <= 0)
        return 0;
    Decoder& d = *decoder_;
    const auto channels = static_cast<std::size_t>(d.workChannels);
    // The limit by outputFrames_ is what ends a resampled range, since ReadCyclic would go round
    // for ever.
    const std::int64_t wanted =
        std::min<std::int64_t>(count / OutputFrameBytes, outputFrames_ - outputPosition_);
    std::int64_t done = 0;
    while (done < wanted) {
        const auto available =
            static_cast<std::int64_t>(pending_.size() / channels) - pendingFrame_;
        if (available <= 0) {
            if (!Produce())
                break;
            continue;
        }
        const std::int64_t frames = std::min(available, wanted - done);
        const float* from = pending_.data() + pendingFrame_ * static_cast<std::int64_t>(channels);
        std::uint8_t* to = out + done * OutputFrameBytes;
        for (std::int64_t f = 0; f < frames; ++f) {
            // Mono is rounded once and copied to both sides, so they carry the same dither and
            // stay identical.
            const std::int16_t left = d.ToSixteenBits(from[f * d.workChannels]);
            const std::int16_t right =
                channels == 1 ? left : d.ToSixteenBits(from[f * d.workChannels + 1]);
            // Low byte first, whatever the machine's own order: -2 is written as FE FF.
            to[4 * f] = static_cast<std::uint8_t>(left);
            to[4 * f + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(left) >> 8);
            to[4 * f + 2] = static_cast<std::uint8_t>(right);
            to[4 * f + 3] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(right) >> 8);
        }
        pendingFrame_ += frames;
        done += frames;
    }
    // Advances by what was delivered, not by what was asked for, so the next call works out the
    // remainder correctly.
    outputPosition_ += done;
    return static_cast<std::int32_t>(done * OutputFrameBytes);
}

} // namespace sonrel
