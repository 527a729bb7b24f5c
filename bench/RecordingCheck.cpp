// Plays numbered frames through a player while the sound tests' recorder records, and says whether
// the recording holds them in order, how many quanta the server lost, and if they break otherwise
// whether frames went missing or silence came between.
//   sonrel_recording_check write DIR FRAMES   DIR/frames.raw and .wav: FRAMES numbered frames
//   sonrel_recording_check FRAMES COMMAND...  records while COMMAND plays them; one line, exit 0
//                                             if whole (lost quanta counted)
// Frame n holds n % 32767 + 1 on the left and n / 32767 + 1 on the right, so none is silence and
// each tells where it stands.
#include "tests/support/HeardInOrder.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/WavFiles.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t FrameBytes = 4;
constexpr std::uint32_t Wrap = 32767;

std::string Frames(std::uint32_t count) {
    std::string out;
    out.reserve(count * FrameBytes);
    for (std::uint32_t n = 0; n < count; ++n)
        out += sonrel::test::Le16(static_cast<std::uint16_t>(n % Wrap + 1)) +
               sonrel::test::Le16(static_cast<std::uint16_t>(n / Wrap + 1));
    return out;
}

// The frame's number, or nothing for silence.
std::optional<std::uint32_t> NumberAt(const std::string& bytes, std::size_t frame) {
    const auto sample = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    const std::uint32_t left = sample(frame * FrameBytes), right = sample(frame * FrameBytes + 2);
    if (left == 0 && right == 0)
        return std::nullopt;
    return (right - 1) * Wrap + (left - 1);
}

// Follows the frames from the first heard until `count` have come (a player that plays them round
// and round goes on from the first after the last), and names each break on the way: frames
// missing, silence between, or both, at bytes counted in the recording from the first frame.
std::string Judge(const std::string& recording, std::uint32_t count) {
    const std::size_t frames = recording.size() / FrameBytes;
    std::size_t at = 0;
    while (at < frames && !NumberAt(recording, at))
        ++at;
    if (at == frames)
        return "no sound";
    const std::optional<std::uint32_t> first = NumberAt(recording, at);
    if (*first != 0)
        return "first frame heard is " + std::to_string(*first);
    const std::size_t start = at;
    std::uint32_t expected = 1, heard = 1;
    std::string breaks;
    const auto note = [&breaks](const std::string& what) {
        breaks += (breaks.empty() ? "" : "; ") + what;
    };
    for (++at; heard < count && at < frames; ++at) {
        std::size_t silent = 0;
        while (at < frames && !NumberAt(recording, at))
            ++silent, ++at;
        const std::size_t where = (at - silent - start) * FrameBytes;
        if (at == frames) {
            note("silence from byte " + std::to_string(where) + " after " + std::to_string(heard) +
                 " frames");
            break;
        }
        const std::uint32_t number = *NumberAt(recording, at);
        const std::string silence =
            silent > 0 ? std::to_string(silent * FrameBytes) + " of silence" : std::string();
        if (number != expected % count) {
            const std::uint32_t missing = (number + count - expected % count) % count;
            note("missing " + std::to_string(missing * FrameBytes) + " bytes at byte " +
                 std::to_string(where) + (silent > 0 ? " with " + silence : std::string()));
            expected += missing;
            heard += missing;
        } else if (silent > 0) {
            note("gap of " + silence + " at byte " + std::to_string(where));
        }
        ++expected, ++heard;
    }
    if (!breaks.empty())
        return breaks;
    return heard >= count ? "whole" : "only " + std::to_string(heard) + " frames recorded";
}

// Whole, whole but for quanta the server lost (where the fixture names its quantum, as
// tests/support/HeardInOrder.h steps over them), or where the frames part and every break.
std::string Verdict(const std::string& recording, std::uint32_t count) {
    const sonrel::test::InOrder heard = sonrel::test::FindInOrder(recording, Frames(count));
    if (heard.matched == count * FrameBytes)
        return heard.losses.empty()
                   ? "whole"
                   : "whole, quanta lost: " +
                         std::to_string(heard.LostBytes() / sonrel::test::LostQuantumBytes());
    return "differs at byte " + std::to_string(heard.matched) +
           "; breaks: " + Judge(recording, count);
}

pid_t Spawn(char** argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO); // what it prints is no verdict
        ::execvp(argv[0], argv);
        std::perror(argv[0]);
        std::_Exit(127);
    }
    return pid;
}

// Until the recording holds `bytes` past the first sound, or the time is up.
void AwaitSound(const sonrel::test::MonitorRecorder& recorder, std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string recording = recorder.Bytes();
        const std::size_t sound = recording.find_first_not_of('\0');
        if (sound != std::string::npos && recording.size() >= sound + bytes)
            return;
        std::this_thread::sleep_for(50ms);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "write") {
        const std::string frames = Frames(static_cast<std::uint32_t>(std::stoul(argv[3])));
        std::ofstream(std::string(argv[2]) + "/frames.raw", std::ios::binary) << frames;
        std::ofstream(std::string(argv[2]) + "/frames.wav", std::ios::binary)
            << sonrel::test::CanonicalWav(frames);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write DIR FRAMES | %s FRAMES COMMAND...\n", argv[0],
                     argv[0]);
        return 2;
    }
    const auto count = static_cast<std::uint32_t>(std::stoul(argv[1]));
    try {
        const sonrel::test::MonitorRecorder recorder;
        const pid_t player = Spawn(argv + 2);
        AwaitSound(recorder, count * FrameBytes + 8820); // and 50 ms more, to see what follows
        ::kill(player, SIGTERM);
        ::waitpid(player, nullptr, 0);
        const std::string verdict = Verdict(recorder.Bytes(), count);
        std::printf("%s\n", verdict.c_str());
        return verdict.starts_with("whole") ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
}
