#pragma once
// The Windows programs under wine in their tests: started and ended, what they play (a list of two
// WAVs and a region of a third), and two rounds of it followed through the recording of the
// private sound server.

#include "tests/support/MonitorRecorder.h"
#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// How a recording follows the sound expected, frame by frame: a silent frame where the sound
// should go on is counted as inserted, as wine on a busy machine lets the output run dry for 5 ms
// now and then; any other difference, a byte repeated or lost, ends the match.
struct Follow {
    std::size_t matchedBytes = 0; // of expected, in order
    std::size_t heardBytes = 0;   // of the recording, up to there
    std::size_t silenceBytes = 0; // inserted among them
};

inline Follow FollowSound(const std::string& heard, const std::string& expected) {
    constexpr std::size_t frameBytes = 4;
    static const std::string silence(frameBytes, '\0');
    Follow follow;
    while (follow.matchedBytes < expected.size() &&
           follow.heardBytes + frameBytes <= heard.size()) {
        if (heard.compare(follow.heardBytes, frameBytes, expected, follow.matchedBytes,
                          frameBytes) == 0)
            follow.matchedBytes += frameBytes;
        else if (heard.compare(follow.heardBytes, frameBytes, silence) == 0)
            follow.silenceBytes += frameBytes;
        else
            break;
        follow.heardBytes += frameBytes;
    }
    return follow;
}

// Two rounds as the recording holds them from the first byte of the round, within a minute.
struct TwoRounds {
    bool started = false; // the round's first bytes were heard
    Follow follow;
    std::string heard; // the recording from there
    std::string rounds;

    bool Whole() const { return follow.matchedBytes == rounds.size(); }
    // Where the recording parts from the rounds, and where the sound a little later came from in
    // them, which tells a repeat from a loss.
    std::string Parting() const {
        const std::size_t later = std::min(follow.heardBytes + 4096, heard.size());
        return "the recording parts from the rounds at their byte " +
               std::to_string(follow.matchedBytes) + "; its byte " + std::to_string(later) +
               " was byte " + std::to_string(rounds.find(heard.substr(later, 64))) +
               " of the rounds";
    }
};

inline TwoRounds ListenForTwoRounds(const MonitorRecorder& recorder, const std::string& round) {
    using namespace std::chrono_literals;
    TwoRounds two;
    two.rounds = round + round;
    const std::string head = round.substr(0, 64);
    std::size_t start = std::string::npos;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         !two.Whole() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        const std::string bytes = recorder.Bytes();
        if (start == std::string::npos)
            start = bytes.find(head);
        if (start != std::string::npos) {
            two.started = true;
            two.heard = bytes.substr(start);
            two.follow = FollowSound(two.heard, two.rounds);
        }
    }
    std::printf("heard %zu bytes of the rounds in order, with %zu bytes (%zu ms) of silence "
                "inserted\n",
                two.follow.matchedBytes, two.follow.silenceBytes,
                two.follow.silenceBytes * 1000 / 176400);
    return two;
}

} // namespace sonrel::test
