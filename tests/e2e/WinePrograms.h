#pragma once
// The Windows programs under wine in their tests: started and ended, what they play (a list of two
// WAVs and a region of a third, or files the player converts), and two rounds of it heard through
// the recording of the private sound server.

#include "tests/support/HeardUnderWine.h"
#include "tests/support/HeldLevel.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tones.h"
#include "tests/support/WavFiles.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace sonrel::test {

inline std::wstring Wide(const std::string& text) {
    return FileSystemPath(text).wstring();
}

// A program started with these arguments, ended by force if the test leaves it running.
class StartedProgram {
public:
    StartedProgram(const std::string& program, const std::vector<std::string>& args,
                   STARTUPINFOW startup, bool inheritHandles) {
        std::wstring line = L"\"" + Wide(program) + L"\"";
        for (const std::string& arg : args)
            line += L" \"" + Wide(arg) + L"\"";
        startup.cb = sizeof(startup);
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                              nullptr, &startup, &process_))
            throw std::runtime_error("cannot start " + program);
    }
    ~StartedProgram() {
        ::TerminateProcess(process_.hProcess, 1);
        ::WaitForSingleObject(process_.hProcess, 10000);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // The exit code once the program has ended, or STILL_ACTIVE when it has not in 20 seconds.
    DWORD ExitCode() const {
        ::WaitForSingleObject(process_.hProcess, 20000);
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION process_{};
};

// A desktop of the test's own, made on its display: the default one may still be the one wine
// made for the tests before, which had none, and takes no window ("Invalid window handle") and
// makes no console that takes input. The test's thread looks for windows there, and a console it
// makes is made there.
class OwnDesktop {
public:
    static constexpr wchar_t Name[] = L"sonrel-e2e";
    OwnDesktop() : desktop_(::CreateDesktopW(Name, nullptr, nullptr, 0, GENERIC_ALL, nullptr)) {
        if (desktop_ == nullptr || !::SetThreadDesktop(desktop_))
            throw std::runtime_error("cannot make a desktop of the test's own");
    }
    ~OwnDesktop() { ::CloseDesktop(desktop_); }
    OwnDesktop(const OwnDesktop&) = delete;
    OwnDesktop& operator=(const OwnDesktop&) = delete;

    STARTUPINFOW Startup() {
        STARTUPINFOW startup{};
        startup.lpDesktop = name_.data();
        return startup;
    }

private:
    HDESK desktop_;
    std::wstring name_ = Name;
};

struct ListAndRegion {
    explicit ListAndRegion(const TempFolder& folder) {
        const std::string a = Samples(100004, 1), b = Samples(250000, 2), c = Samples(400000, 3);
        folder.Write("a.wav", CanonicalWav(a));
        folder.Write("b.wav", CanonicalWav(b));
        folder.Write("c.wav", CanonicalWav(c));
        region = folder.Write("r.reg", "c.wav\r\n100000\r\n200000\r\n");
        list = folder.Write("l.lst", "a.wav\r\nb.wav\r\n");
        round = a + b + c.substr(100000, 200000);
    }

    std::string list;
    std::string region;
    std::string round; // a, b, then the region's bytes of c
};

// Two rounds heard in order from the round's first byte, the silence wine put in counted and
// printed.
inline void ExpectTwoRoundsHeard(const MonitorRecorder& recorder, const std::string& round) {
    const Heard heard = WaitUntilHeard(recorder, round + round, std::chrono::seconds(60));
    EXPECT_TRUE(heard.complete) << "of two rounds, " << heard.matchedBytes
                                << " bytes were heard in order"
                                << (heard.faulty ? ", then other sound" : "");
    std::printf("heard %zu bytes of the rounds in order; wine put in %zu frames of silence (%.1f "
                "ms)\n",
                heard.matchedBytes, heard.insertedFrames, HeardMilliseconds(heard.insertedFrames));
}

// Until the last second heard, wine's silences left out, is the held level scaled by gain, or a
// minute has passed; the last look.
inline ::testing::AssertionResult WaitUntilHeardAt(const MonitorRecorder& recorder, double gain,
                                                   double slack) {
    ::testing::AssertionResult heard = ::testing::AssertionFailure() << "nothing heard";
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !heard && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        const std::string recording = recorder.Bytes();
        const std::size_t frames = recording.size() / HeardFrameBytes;
        const std::size_t tailFrames = std::min<std::size_t>(frames, 3 * SecondBytes / 4);
        std::size_t inserted = 0;
        heard =
            LastSecondAt(WithoutInsertedSilence(
                             recording.substr((frames - tailFrames) * 4, tailFrames * 4), inserted),
                         gain, slack);
    }
    return heard;
}

// A file in the output's format, which marks where each round starts, then three the player
// converts, a second each: 48 kHz 24-bit stereo, 96 kHz float stereo and 22,050 Hz 16-bit mono.
struct ConvertedTones {
    static constexpr double Hertz = 1000;
    static constexpr double Level = 0.5;
    static constexpr std::size_t EntryBytes = 44100 * 4;

    explicit ConvertedTones(const TempFolder& folder) {
        folder.Write("a.wav", CanonicalWav(marker));
        paths.push_back(folder / "a.wav");
        for (const ToneFile& tone : tones) {
            paths.push_back(folder / ("tone" + std::to_string(paths.size()) + ".wav"));
            WriteTone(paths.back(), tone);
        }
    }

    std::size_t RoundBytes() const { return marker.size() + std::size(tones) * EntryBytes; }

    std::string marker = NonZeroSamples(100004, 9);
    ToneFile tones[3] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 48000, Level, Hertz},
                         {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2, 96000, Level, Hertz},
                         {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 22050, Level, Hertz}};
    std::vector<std::string> paths;
};

// Two rounds heard from the marker's first byte, the silence wine put in taken out, counted and
// printed: the marker byte for byte, each round as long as it should be, and each converted entry
// its tones at the pitch and level the format table measures, with no noise.
inline void ExpectTwoRoundsOfTones(const MonitorRecorder& recorder, const ConvertedTones& files) {
    const std::string markerStart = files.marker.substr(0, 64);
    const std::size_t round = files.RoundBytes();
    std::string sound;
    std::size_t insertedFrames = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < deadline && sound.size() < 2 * round + 64;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        const std::string recording = recorder.Bytes();
        const std::size_t start = recording.find(markerStart);
        insertedFrames = 0;
        if (start != std::string::npos)
            sound = WithoutInsertedSilence(recording.substr(start), insertedFrames);
    }
    std::printf("wine put in %zu frames of silence (%.1f ms)\n", insertedFrames,
                HeardMilliseconds(insertedFrames));
    ASSERT_GE(sound.size(), 2 * round + 64) << "two rounds were never heard";
    for (std::size_t pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("round " + std::to_string(pass + 1));
        std::size_t at = pass * round;
        EXPECT_EQ(sound.compare(at, files.marker.size(), files.marker), 0);
        EXPECT_EQ(sound.compare(at + round, markerStart.size(), markerStart), 0)
            << "the next round does not start a round's length on";
        at += files.marker.size();
        for (const ToneFile& tone : files.tones) {
            SCOPED_TRACE(std::to_string(tone.rate) + " Hz, " + std::to_string(tone.channels) +
                         " channel(s)");
            const std::string entry = sound.substr(at, ConvertedTones::EntryBytes);
            at += ConvertedTones::EntryBytes;
            // Away from the entry's two ends, where a tone is steady.
            const auto middle = [&entry](int channel) {
                const std::vector<double> samples = Channel(entry, channel);
                const auto edge = static_cast<std::ptrdiff_t>(samples.size() / 10);
                return std::vector<double>(samples.begin() + edge, samples.end() - edge);
            };
            const std::vector<double> left = middle(0);
            std::printf("round %zu, %d Hz %d channel(s): %.3f Hz, peak %.5f, tone share %.6f\n",
                        pass + 1, tone.rate, tone.channels, Frequency(left), Peak(left),
                        ToneShare(left, ConvertedTones::Hertz));
            EXPECT_NEAR(Frequency(left), ConvertedTones::Hertz, 0.5);
            EXPECT_NEAR(Peak(left), ConvertedTones::Level, 2.0 / 32768);
            EXPECT_GT(ToneShare(left, ConvertedTones::Hertz), 0.9999);
            if (tone.channels == 1)
                EXPECT_EQ(left, middle(1)) << "mono goes to both channels alike";
            else
                EXPECT_NEAR(Frequency(middle(1)), HigherHertz, 0.5);
        }
    }
}

} // namespace sonrel::test
