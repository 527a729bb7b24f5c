#pragma once
// What a sound test heard of the bytes it played on the private sound server, walked through the
// recording from where they begin. PulseAudio plays every byte, so there the recording holds them
// exactly. PipeWire under load now and then loses whole quanta of what its graph plays, for any
// client: where the fixture names the quantum (SONREL_LOST_QUANTUM_BYTES), the walk steps over a
// loss of a few whole quanta that begins at a quantum's first byte (the sink writes the recording
// a quantum at a time, from its first byte), and counts it. Any other difference ends the walk: a
// byte wrong, repeated or out of order, or a gap of another size or at another place.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace sonrel::test {

// PipeWire has lost up to three quanta at once; a lost block of ours would be sixty.
constexpr std::size_t MostQuantaLostAtOnce = 4;
constexpr std::size_t HeadBytes = 64; // enough to place the expected bytes in a recording

inline std::size_t LostQuantumBytes() {
    const char* set = std::getenv("SONREL_LOST_QUANTUM_BYTES");
    return set != nullptr && *set != '\0' ? static_cast<std::size_t>(std::stoul(set)) : 0;
}

struct Loss {
    std::size_t expectedAt; // the first expected byte lost
    std::size_t bytes;
};

struct InOrder {
    std::size_t start = std::string::npos; // where the expected bytes begin in the recording
    std::size_t expected = 0;              // bytes
    std::size_t matched = 0; // of the expected bytes from the first on, heard in order or lost
    std::size_t end = 0;     // in the recording, just after the last byte heard
    bool differs = false;    // the walk met a byte that is neither the next one nor a loss
    std::vector<Loss> losses;

    bool Found() const { return start != std::string::npos; }
    bool Whole() const { return Found() && matched == expected; }
    std::size_t LostBytes() const {
        std::size_t bytes = 0;
        for (const Loss& loss : losses)
            bytes += loss.bytes;
        return bytes;
    }
    // Where the expected byte at stands (or would have stood) in the recording.
    std::size_t RecordingOffset(std::size_t at) const {
        std::size_t lost = 0;
        for (const Loss& loss : losses) {
            if (loss.expectedAt < at)
                lost += std::min(loss.bytes, at - loss.expectedAt);
        }
        return start + at - lost;
    }
};

inline std::size_t CommonLength(std::string_view a, std::string_view b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                    a.begin());
}

// Walks the recording from start, where expected's first byte stands, as far as both go.
inline InOrder WalkInOrder(std::string_view recording, std::size_t start, std::string_view expected,
                           std::size_t quantumBytes = LostQuantumBytes()) {
    InOrder heard;
    heard.start = start;
    heard.expected = expected.size();
    std::size_t at = start, resumedAt = start;
    while (heard.matched < expected.size() && at < recording.size()) {
        const std::size_t same = CommonLength(recording.substr(at), expected.substr(heard.matched));
        at += same;
        heard.matched += same;
        if (heard.matched == expected.size() || at == recording.size() || quantumBytes == 0)
            break;
        // The bytes since the quantum began matched both what was lost and what came after it.
        const std::size_t boundary = at - at % quantumBytes;
        if (boundary < resumedAt) {
            heard.differs = true;
            break;
        }
        const std::size_t lostFrom = heard.matched - (at - boundary);
        std::size_t quanta = 1;
        for (; quanta <= MostQuantaLostAtOnce; ++quanta) {
            const std::size_t goesOnAt = lostFrom + quanta * quantumBytes;
            if (goesOnAt >= expected.size())
                break;
            const std::size_t length =
                std::min({quantumBytes, expected.size() - goesOnAt, recording.size() - boundary});
            if (recording.substr(boundary, length) == expected.substr(goesOnAt, length))
                break;
        }
        const std::size_t goesOnAt = lostFrom + quanta * quantumBytes;
        if (quanta > MostQuantaLostAtOnce || goesOnAt >= expected.size()) {
            heard.differs = true;
            break;
        }
        heard.losses.push_back({lostFrom, quanta * quantumBytes});
        at = resumedAt = boundary;
        heard.matched = goesOnAt;
    }
    heard.end = at;
    if (heard.matched < expected.size() && at < recording.size())
        heard.differs = true;
    return heard;
}

// Walks the recording from the first place at or after from where expected's first bytes stand;
// not Found() when they stand nowhere.
inline InOrder FindInOrder(std::string_view recording, std::string_view expected,
                           std::size_t from = 0, std::size_t quantumBytes = LostQuantumBytes()) {
    const std::size_t start = recording.find(expected.substr(0, HeadBytes), from);
    if (start == std::string::npos)
        return {};
    return WalkInOrder(recording, start, expected, quantumBytes);
}

// The rounds played on one after another, at least length bytes of them.
inline std::string Rounds(const std::string& round, std::size_t length) {
    std::string rounds = round;
    while (rounds.size() < length)
        rounds += round;
    return rounds;
}

// Prints the quanta the server lost, for the test's log.
inline void PrintLosses(const InOrder& heard, std::size_t quantumBytes = LostQuantumBytes()) {
    if (heard.losses.empty())
        return;
    std::string where;
    for (const Loss& loss : heard.losses)
        where += (where.empty() ? "" : ", ") + std::to_string(loss.bytes / quantumBytes) +
                 " at byte " + std::to_string(loss.expectedAt);
    std::printf("[ figures  ] the sound server lost %zu quanta of what it played (%s)\n",
                heard.LostBytes() / quantumBytes, where.c_str());
}

} // namespace sonrel::test
