#pragma once
// What a Windows test heard of the bytes it played. Wine's PulseAudio driver on a busy machine
// now and then plays silence in between, in steps of 220 frames (5 ms): that is counted for the
// test to report; any other difference from the bytes played, a repeat, a loss or a stale byte,
// ends the walk.

#include "tests/support/MonitorRecorder.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace sonrel::test {

struct Heard {
    std::size_t matchedBytes = 0;   // of the expected bytes, heard in order from the first on
    std::size_t insertedFrames = 0; // silent frames heard in between
    bool complete = false;
    bool faulty = false; // something else was heard before the expected bytes were all in
};

constexpr std::size_t HeardFrameBytes = 4;

// Walks the recording from where the expected sound starts: each frame is the next expected one,
// or silence put in between.
inline Heard HeardInRecording(const std::string& recording, const std::string& expected) {
    Heard heard;
    std::size_t at = recording.find(expected.substr(0, 16));
    if (at == std::string::npos)
        return heard;
    const std::string silence(HeardFrameBytes, '\0');
    while (heard.matchedBytes < expected.size() && at + HeardFrameBytes <= recording.size()) {
        if (recording.compare(at, HeardFrameBytes, expected, heard.matchedBytes, HeardFrameBytes) ==
            0)
            heard.matchedBytes += HeardFrameBytes;
        else if (recording.compare(at, HeardFrameBytes, silence) == 0)
            ++heard.insertedFrames;
        else {
            heard.faulty = true;
            break;
        }
        at += HeardFrameBytes;
    }
    heard.complete = heard.matchedBytes == expected.size();
    return heard;
}

// Until every expected byte has been heard, the recording shows a fault, or the time is up.
inline Heard WaitUntilHeard(const MonitorRecorder& recorder, const std::string& expected,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Heard heard;
    while (std::chrono::steady_clock::now() < deadline) {
        heard = HeardInRecording(recorder.Bytes(), expected);
        if (heard.complete || heard.faulty)
            return heard;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return heard;
}

constexpr std::size_t WineSilenceStepFrames = 220;

// The recording with wine's silences taken out, for sound that is not byte for byte what was
// written (converted files): each run of silent frames loses its whole steps of wine's, which are
// added to insertedFrames; shorter runs are the sound's own.
inline std::string WithoutInsertedSilence(const std::string& recording,
                                          std::size_t& insertedFrames) {
    const std::string silence(HeardFrameBytes, '\0');
    const auto silentAt = [&](std::size_t at) {
        return at + HeardFrameBytes <= recording.size() &&
               recording.compare(at, HeardFrameBytes, silence) == 0;
    };
    std::string kept;
    kept.reserve(recording.size());
    for (std::size_t at = 0; at + HeardFrameBytes <= recording.size();) {
        std::size_t run = 0;
        while (silentAt(at + run * HeardFrameBytes))
            ++run;
        const std::size_t inserted = run - run % WineSilenceStepFrames;
        insertedFrames += inserted;
        const std::size_t keptFrames = run == 0 ? 1 : run - inserted;
        kept.append(recording, at + inserted * HeardFrameBytes, keptFrames * HeardFrameBytes);
        at += (inserted + keptFrames) * HeardFrameBytes;
    }
    return kept;
}

inline double HeardMilliseconds(std::size_t frames) {
    return static_cast<double>(frames) * 1000.0 / 44'100;
}

} // namespace sonrel::test
