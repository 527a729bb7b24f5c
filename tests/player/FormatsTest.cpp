// WAV files in other formats than the output's: each is converted to 44,100 Hz 16-bit stereo and
// must sound as it holds, at the right speed and level and for the right length; files in the
// output's own format still play byte for byte.

#include "player/PlaybackState.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tones.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace sonrel::test {
namespace {

constexpr double ToneHertz = 1000;
constexpr std::int64_t OutputRate = 44100;

std::unique_ptr<PlaybackState> Started(const Playlist& playlist, std::ostream& errors = std::cerr) {
    auto state = std::make_unique<PlaybackState>(playlist, errors);
    state->OpenEntry(0, EntryRule::Play);
    return state;
}

// The bytes of `fills` blocks from Play on.
std::string Play(PlaybackState& state, int fills) {
    std::string bytes;
    for (int fill = 0; fill < fills; ++fill) {
        state.FillBuffer(0);
        bytes += BufferBytes(state);
    }
    return bytes;
}

std::int64_t OutputFrames(std::int64_t frames, std::int64_t rate) {
    return (frames * OutputRate + rate / 2) / rate;
}

// The samples away from the entry's two ends, where a tone is steady.
std::vector<double> Middle(const std::vector<double>& samples) {
    const std::size_t edge = samples.size() / 10;
    return {samples.begin() + static_cast<std::ptrdiff_t>(edge),
            samples.end() - static_cast<std::ptrdiff_t>(edge)};
}

// How far apart two sounds come at worst, in steps of 16 bits.
double LargestDifference(const std::vector<double>& heard, const std::vector<double>& expected) {
    double worst = 0;
    for (std::size_t i = 0; i < heard.size() && i < expected.size(); ++i)
        worst = std::max(worst, std::abs(heard[i] - expected[i]));
    return worst * 32768;
}

struct FormatCase {
    const char* name;
    int format;
    int rate;
    int channels;
    double amplitude;
    double leftLevel; // expected peak on the left, of full scale
    double minShare;  // of the left channel's power in the tone
    // Codecs that store the tone coarsely, or pad their last block with frames, get room.
    double levelTolerance = 2.0 / 32768;
    std::int64_t paddingFrames = 0;

    friend void PrintTo(const FormatCase& row, std::ostream* out) { *out << row.name; }
};

class Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Format, PlaysAtTheRightSpeedLevelAndLength) {
    const FormatCase& row = GetParam();
    TempFolder dir;
    const std::int64_t frames = row.rate * 3 / 2; // 1.5 s
    const std::string path = dir / "tone.wav";
    WriteTone(path, {row.format, row.rate, row.channels, frames, row.amplitude, ToneHertz});
    VectorPlaylist list({path});
    std::ostringstream errors;
    auto state = Started(list, errors);

    const std::int64_t lengthFrames = OutputFrames(frames, row.rate);
    EXPECT_GE(state->SourceLength(), lengthFrames * 4);
    EXPECT_LE(state->SourceLength(), (lengthFrames + row.paddingFrames) * 4);
    const std::string bytes = Play(*state, 2).substr(0, static_cast<std::size_t>(lengthFrames * 4));
    const std::vector<double> left = Middle(Channel(bytes, 0));
    const std::vector<double> right = Middle(Channel(bytes, 1));

    // The figures measured, for the record (--gtest_output=xml keeps them).
    RecordProperty("hertz", std::to_string(Frequency(left)));
    RecordProperty("peak", std::to_string(Peak(left)));
    RecordProperty("toneShare", std::to_string(ToneShare(left, ToneHertz)));
    EXPECT_NEAR(Frequency(left), ToneHertz, 0.5);
    EXPECT_NEAR(Peak(left), row.leftLevel, row.levelTolerance);
    EXPECT_GT(ToneShare(left, ToneHertz), row.minShare);
    if (row.channels == 1) {
        EXPECT_EQ(left, right) << "mono goes to both channels alike";
    } else {
        EXPECT_NEAR(Frequency(right), HigherHertz, 0.5);
    }
    EXPECT_EQ(errors.str(), "");
}

constexpr int Wav = SF_FORMAT_WAV;
constexpr int Wavex = SF_FORMAT_WAVEX;
constexpr double Half = 0.5;
constexpr double Full = 32767.0 / 32768;
// Six channels fold down with centre and rears at -3 dB, then scaled so their sum fits.
constexpr double SixChannelLeft = Half / (1 + 2 * 0.70710678);
constexpr double ThreeChannelLeft = Half / (1 + 0.70710678);
constexpr int Rifx = SF_FORMAT_WAV | SF_ENDIAN_BIG;

INSTANTIATE_TEST_SUITE_P(
    ConvertedSource, Format,
    ::testing::Values(
        FormatCase{"Rate48000Int16Stereo", Wav | SF_FORMAT_PCM_16, 48000, 2, Half, Half, 0.9999},
        FormatCase{"Rate48000Int24MonoExtensible", Wavex | SF_FORMAT_PCM_24, 48000, 1, Half, Half,
                   0.9999},
        FormatCase{"Rate96000Int24Stereo", Wav | SF_FORMAT_PCM_24, 96000, 2, Half, Half, 0.9999},
        FormatCase{"Rate96000Int24FullScale", Wav | SF_FORMAT_PCM_24, 96000, 2, Full, Full, 0.9999},
        FormatCase{"Rate22050Int16Mono", Wav | SF_FORMAT_PCM_16, 22050, 1, Half, Half, 0.9999},
        FormatCase{"Rate8000UnsignedInt8Mono", Wav | SF_FORMAT_PCM_U8, 8000, 1, Half, Half, 0.99},
        FormatCase{"Rate44100Int24Stereo", Wav | SF_FORMAT_PCM_24, 44100, 2, Half, Half, 0.9999},
        FormatCase{"Rate44100Int16Mono", Wav | SF_FORMAT_PCM_16, 44100, 1, Half, Half, 0.9999},
        FormatCase{"Rate44100Int32StereoExtensible", Wavex | SF_FORMAT_PCM_32, 44100, 2, Half, Half,
                   0.9999},
        FormatCase{"Rate48000Float32Stereo", Wav | SF_FORMAT_FLOAT, 48000, 2, Half, Half, 0.9999},
        FormatCase{"Rate88200Float64Mono", Wav | SF_FORMAT_DOUBLE, 88200, 1, Half, Half, 0.9999},
        // A-law and u-law steps near half scale are 1/64 and 1/128 of full scale.
        FormatCase{"Rate32000ALawMono", Wav | SF_FORMAT_ALAW, 32000, 1, Half, Half, 0.999, 0.016},
        FormatCase{"Rate8000MuLawMono", Wav | SF_FORMAT_ULAW, 8000, 1, Half, Half, 0.999, 0.016},
        FormatCase{"Rate44100ImaAdpcmMono", Wav | SF_FORMAT_IMA_ADPCM, 44100, 1, Half, Half, 0.99,
                   0.02, 4096},
        FormatCase{"Rate22050MsAdpcmStereo", Wav | SF_FORMAT_MS_ADPCM, 22050, 2, Half, Half, 0.99,
                   0.02, 4096},
        FormatCase{"Rate48000Int24SixChannels", Wavex | SF_FORMAT_PCM_24, 48000, 6, Half,
                   SixChannelLeft, 0.9999},
        FormatCase{"Rf64Rate48000Int16Stereo", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 48000, 2, Half,
                   Half, 0.9999},
        // Big-endian (RIFX) files, also one whose fields are those of the output's own format.
        FormatCase{"RifxRate44100Float32Stereo", Rifx | SF_FORMAT_FLOAT, 44100, 2, Half, Half,
                   0.9999},
        FormatCase{"RifxRate48000Int32Stereo", Rifx | SF_FORMAT_PCM_32, 48000, 2, Half, Half,
                   0.9999},
        FormatCase{"RifxRate44100Int24ThreeChannels", Rifx | SF_FORMAT_PCM_24, 44100, 3, Half,
                   ThreeChannelLeft, 0.9999},
        FormatCase{"RifxRate44100Int16Stereo", Rifx | SF_FORMAT_PCM_16, 44100, 2, Half, Half,
                   0.9999}),
    [](const auto& info) { return std::string(info.param.name); });

// The output's own format, with either header, is played as the bytes it holds.
TEST(ConvertedSource, OutputFormatFilesPlayByteForByte) {
    for (const int format : {Wav | SF_FORMAT_PCM_16, Wavex | SF_FORMAT_PCM_16}) {
        SCOPED_TRACE(format);
        TempFolder dir;
        const std::string path = dir / "tone.wav";
        WriteTone(path, {format, 44100, 2, 30000, Half, ToneHertz});
        const std::string file = ReadBytes(path);
        const std::string data = file.substr(file.size() - 30000 * 4);
        VectorPlaylist list({path});
        auto state = Started(list);
        EXPECT_EQ(state->SourceFormat(), "");
        EXPECT_TRUE(SameBytes(Play(*state, 1), Cycle({data}, BufferSize)));
    }
}

TEST(ConvertedSource, NamesTheSourceFormat) {
    const std::pair<ToneFile, std::string> cases[] = {
        {{Wav | SF_FORMAT_PCM_24, 48000, 1, 100, Half, ToneHertz}, "48000 Hz 24-bit mono"},
        {{Wav | SF_FORMAT_FLOAT, 96000, 2, 100, Half, ToneHertz}, "96000 Hz 32-bit float stereo"},
        {{Wav | SF_FORMAT_PCM_U8, 8000, 6, 100, Half, ToneHertz}, "8000 Hz 8-bit 6 channels"},
    };
    for (const auto& [tone, text] : cases) {
        TempFolder dir;
        WriteTone(dir / "tone.wav", tone);
        VectorPlaylist list({dir / "tone.wav"});
        EXPECT_EQ(Started(list)->SourceFormat(), text);
    }
}

// A file that holds whole periods loops into its own start as one unbroken tone: the resampler
// hears the entry's end before its start and its start after its end, not silence.
TEST(ConvertedSource, LoopingFileLoopsWithoutAClick) {
    for (const int rate : {48000, 22050, 96000}) {
        SCOPED_TRACE(rate);
        TempFolder dir;
        const std::int64_t frames = rate / 2; // 500 whole periods of 1 kHz
        WriteTone(dir / "loop.wav", {Wav | SF_FORMAT_PCM_24, rate, 1, frames, Half, ToneHertz});
        VectorPlaylist list({dir / "loop.wav"});
        auto state = Started(list);
        ASSERT_EQ(state->SourceLength(), 22050 * 4);
        const std::vector<double> heard = Channel(Play(*state, 2), 0);
        std::vector<double> unbroken(heard.size());
        for (std::size_t i = 0; i < unbroken.size(); ++i)
            unbroken[i] = Half * std::sin(2 * std::numbers::pi * ToneHertz *
                                          static_cast<double>(i) / OutputRate);
        EXPECT_LT(LargestDifference(heard, unbroken), 4);
    }
}

// Region numbers count the file's own sample bytes, cut to its whole frames (6 bytes in 24-bit
// stereo); the frames they name are converted like a whole file.
TEST(ConvertedSource, RegionCountsTheFilesOwnBytes) {
    TempFolder dir;
    const int rate = 48000;
    WriteTone(dir / "long.wav", {Wav | SF_FORMAT_PCM_24, rate, 2, rate * 3, Half, ToneHertz});
    // One second from 1.25 s on; the tone there starts a quarter period late.
    dir.Write("cut.reg", "long.wav\r\n" + std::to_string(6 * 60000 + 5) + "\r\n" +
                             std::to_string(6 * 48000 + 3) + "\r\n");
    VectorPlaylist list({dir / "cut.reg"});
    auto state = Started(list);
    EXPECT_EQ(state->SourceStart(), 6 * 60000 + 5);
    ASSERT_EQ(state->SourceLength(), 44100 * 4);

    WriteTone(dir / "same.wav",
              {Wav | SF_FORMAT_PCM_24, rate, 2, rate, Half, ToneHertz, 60000.0 / rate});
    VectorPlaylist same({dir / "same.wav"});
    const std::vector<double> heard = Channel(Play(*state, 1), 0);
    EXPECT_LT(LargestDifference(heard, Channel(Play(*Started(same), 1), 0)), 4)
        << "the region plays as a file of just its frames";
}

// A region over a file whose codec packs its frames in blocks, with numbers up to the 64-bit limit:
// a range past the file's end is cut to it, as in a file of whole frames.
struct EncodedRegionCase {
    const char* name;
    int format;
    int rate;
    const char* start;
    const char* length;
    bool playsTheWholeFile; // else nothing

    friend void PrintTo(const EncodedRegionCase& row, std::ostream* out) { *out << row.name; }
};

class EncodedRegion : public ::testing::TestWithParam<EncodedRegionCase> {};

TEST_P(EncodedRegion, RangeIsCutToTheFilesFrames) {
    const EncodedRegionCase& row = GetParam();
    TempFolder dir;
    WriteTone(dir / "tone.wav", {Wav | row.format, row.rate, 1, row.rate, Half, ToneHertz});
    dir.Write("cut.reg", std::string("tone.wav\r\n") + row.start + "\r\n" + row.length + "\r\n");
    const std::string next = Samples(30000, 4);
    VectorPlaylist list({dir / "cut.reg", dir.Write("next.wav", CanonicalWav(next))});
    VectorPlaylist whole({dir / "tone.wav", dir / "next.wav"});
    auto state = Started(list);
    auto wholeFile = Started(whole);
    ASSERT_GT(wholeFile->SourceLength(), 0);
    if (row.playsTheWholeFile) {
        EXPECT_EQ(state->SourceLength(), wholeFile->SourceLength());
        EXPECT_TRUE(SameBytes(Play(*state, 2), Play(*wholeFile, 2)));
    } else {
        EXPECT_EQ(state->SourceLength(), 0);
        EXPECT_TRUE(SameBytes(Play(*state, 2), Cycle({next}, 2 * BufferSize)));
    }
}

constexpr int Ima = SF_FORMAT_IMA_ADPCM;
constexpr int Gsm = SF_FORMAT_GSM610;

INSTANTIATE_TEST_SUITE_P(
    ConvertedSource, EncodedRegion,
    ::testing::Values(
        EncodedRegionCase{"ImaWholeRange", Ima, 44100, "0", "999999999", true},
        EncodedRegionCase{"ImaLengthNear64Bits", Ima, 44100, "0", "9000000000000000000", true},
        EncodedRegionCase{"ImaLargestLength", Ima, 44100, "0", "$7FFFFFFFFFFFFFFF", true},
        EncodedRegionCase{"ImaStartNear64Bits", Ima, 44100, "9000000000000000000", "100000", false},
        EncodedRegionCase{"ImaBothNear64Bits", Ima, 44100, "9000000000000000000",
                          "9000000000000000000", false},
        EncodedRegionCase{"GsmLengthNear64Bits", Gsm, 8000, "0", "9000000000000000000", true},
        EncodedRegionCase{"GsmStartNear64Bits", Gsm, 8000, "9000000000000000000", "100000", false},
        EncodedRegionCase{"GsmLargestStart", Gsm, 8000, "9223372036854775807", "8", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Length, position and seeks count output bytes, so five seconds are five seconds of any file.
TEST(ConvertedSource, SeeksCountOutputBytes) {
    TempFolder dir;
    const int rate = 96000;
    WriteTone(dir / "long.wav", {Wav | SF_FORMAT_PCM_24, rate, 2, rate * 12, Half, ToneHertz});
    // The same tone from 5 s on.
    WriteTone(dir / "later.wav", {Wav | SF_FORMAT_PCM_24, rate, 2, rate * 7, Half, ToneHertz, 5.0});
    VectorPlaylist list({dir / "long.wav"});
    auto state = Started(list);
    EXPECT_EQ(state->SourceLength(), 12 * BufferSize);
    state->SeekSource(SeekStep);
    const std::vector<double> heard = Channel(Play(*state, 1), 0);
    EXPECT_EQ(state->SourcePosition(), SeekStep + BufferSize);

    VectorPlaylist later({dir / "later.wav"});
    EXPECT_LT(LargestDifference(heard, Channel(Play(*Started(later), 1), 0)), 4);
}

// Entries follow one another with no gap, each as long as its frames last at 44,100 Hz.
TEST(ConvertedSource, MixedEntriesFollowWithNoGap) {
    TempFolder dir;
    const std::string canonical = Samples(40000, 1);
    dir.Write("a.wav", CanonicalWav(canonical));
    WriteTone(dir / "b.wav", {Wav | SF_FORMAT_PCM_16, 48000, 2, 48000 / 3, Half, ToneHertz});
    WriteTone(dir / "c.wav", {Wav | SF_FORMAT_PCM_24, 22050, 1, 22050 / 2, Half, ToneHertz});
    VectorPlaylist list({dir / "a.wav", dir / "b.wav", dir / "c.wav"});
    auto state = Started(list);
    const std::string bytes = Play(*state, 3);
    const std::size_t a = canonical.size();
    const std::size_t b = static_cast<std::size_t>(OutputFrames(16000, 48000)) * 4;
    const std::size_t c = 22050 * 4;
    const std::size_t pass = a + b + c;
    for (std::size_t start = 0; start + pass <= bytes.size(); start += pass) {
        EXPECT_TRUE(SameBytes(bytes.substr(start, a), canonical));
        EXPECT_NEAR(Frequency(Middle(Channel(bytes.substr(start + a, b), 0))), ToneHertz, 1);
        EXPECT_NEAR(Frequency(Middle(Channel(bytes.substr(start + a + b, c), 0))), ToneHertz, 1);
    }
    EXPECT_TRUE(SameBytes(bytes.substr(pass, a), canonical)) << "the wrap has no gap";
}

// Files the decoder does not know, or whose format chunk makes no sense, are passed over and
// named once each, however often the reader comes round to them.
TEST(ConvertedSource, UndecodableFilesArePassedOverAndNamedOnce) {
    TempFolder dir;
    const std::string data = Samples(8000, 2);
    const auto format = [](std::uint16_t tag, std::uint16_t channels, std::uint32_t rate) {
        return Chunk("fmt ",
                     Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * 4) + Le16(4) + Le16(16));
    };
    const std::string mp3 =
        dir.Write("mp3.wav", Riff(format(0x55, 2, 44100) + Chunk("data", data)));
    const std::string none = dir.Write("none.wav", Riff(format(1, 0, 44100) + Chunk("data", data)));
    const std::string slow = dir.Write("slow.wav", Riff(format(1, 2, 14) + Chunk("data", data)));
    const std::string next = Samples(30000, 3);
    VectorPlaylist list({mp3, none, slow, dir.Write("next.wav", CanonicalWav(next))});
    std::ostringstream errors;
    auto state = Started(list, errors);
    EXPECT_EQ(state->SourceLength(), 0);
    const std::string bytes = Play(*state, 3);
    EXPECT_TRUE(SameBytes(bytes, Cycle({next}, bytes.size())));
    std::istringstream lines(errors.str());
    std::vector<std::string> named;
    for (std::string line; std::getline(lines, line);)
        named.push_back(line);
    ASSERT_EQ(named.size(), 3u) << errors.str();
    EXPECT_EQ(named[0].rfind("sonrel: cannot play " + mp3 + ": ", 0), 0u) << named[0];
    EXPECT_EQ(named[1].rfind("sonrel: cannot play " + none + ": ", 0), 0u) << named[1];
    EXPECT_EQ(named[2], "sonrel: cannot play " + slow + ": unsupported sample rate 14 Hz");
}

} // namespace
} // namespace sonrel::test
