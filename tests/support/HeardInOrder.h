#pragma once
// What a sound test heard of the bytes it played on the private sound server, walked through the
// recording from where they begin. PulseAudio plays every byte, so there the recording holds them
// exactly. PipeWire under load now and then loses whole quanta of what its graph plays, for any
// client: where the fixture names the quantum (SONREL_LOST_QUANTUM_BYTES), the walk steps over a
// loss of a few whole quanta that begins at a quantum's first byte (the sink writes the recording
// a quantum at a time, from its first byte), missing or played as as much silence, and counts it.
// Any other difference ends the walk: a byte wrong, repeated or out of order, silence put in, or a
// gap of another size or at another place.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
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
    bool silent; // the graph played as much silence in their place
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
            if (loss.expectedAt < at && !loss.silent)
                lost += std::min(loss.bytes, at - loss.expectedAt);
        }
        return start + at - lost;
    }
};

inline std::size_t CommonLength(std::string_view a, std::string_view b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                    a.begin());
}

// What the graph played from boundary on after it lost whole quanta of the expected bytes from
// lostFrom: nothing, or as much silence, before they go on. Undecided while the recording ends too
// soon to tell.
struct LossSeen {
    std::optional<Loss> loss;
    bool undecided = false;
};

inline LossSeen LossAt(std::string_view recording, std::size_t boundary, std::string_view expected,
                       std::size_t lostFrom, std::size_t quantumBytes) {
    LossSeen seen;
    for (std::size_t quanta = 1; quanta <= MostQuantaLostAtOnce; ++quanta) {
        const std::size_t bytes = quanta * quantumBytes, goesOnAt = lostFrom + bytes;
        if (goesOnAt >= expected.size())
            break;
        for (const bool silent : {false, true}) {
            const std::size_t goesOnIn = boundary + (silent ? bytes : 0);
            if (silent &&
                recording.substr(boundary, bytes).find_first_not_of('\0') != std::string_view::npos)
                continue;
            if (goesOnIn >= recording.size()) {
                seen.undecided = true;
                continue;
            }
            const std::size_t length =
                std::min({quantumBytes, expected.size() - goesOnAt, recording.size() - goesOnIn});
            if (recording.substr(goesOnIn, length) == expected.substr(goesOnAt, length))
                return {Loss{lostFrom, bytes, silent}, false};
        }
    }
    return seen;
}

// Walks the recording from start, where expected's first byte stands, as far as both go.
inline InOrder WalkInOrder(std::string_view recording, std::size_t start, std::string_view expected,
                           std::size_t quantumBytes = LostQuantumBytes()) {
    InOrder heard;
    heard.start = heard.end = start;
    heard.expected = expected.size();
    std::size_t resumedAt = start;
    while (heard.matched < expected.size() && heard.end < recording.size()) {
        const std::size_t same =
            CommonLength(recording.substr(heard.end), expected.substr(heard.matched));
        heard.end += same;
        heard.matched += same;
        if (heard.matched == expected.size() || heard.end == recording.size())
            break;
        // The bytes since the quantum began matched both what was lost and what came after it.
        const std::size_t boundary =
            quantumBytes == 0 ? heard.end : heard.end - heard.end % quantumBytes;
        const LossSeen seen = quantumBytes == 0 || boundary < resumedAt
                                  ? LossSeen{}
                                  : LossAt(recording, boundary, expected,
                                           heard.matched - (heard.end - boundary), quantumBytes);
        if (seen.undecided)
            break;
        if (!seen.loss) {
            heard.differs = true;
            break;
        }
        heard.losses.push_back(*seen.loss);
        heard.matched = seen.loss->expectedAt + seen.loss->bytes;
        heard.end = resumedAt = boundary + (seen.loss->silent ? seen.loss->bytes : 0);
    }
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
                 " at byte " + std::to_string(loss.expectedAt) + (loss.silent ? " as silence" : "");
    std::printf("[ figures  ] the sound server lost %zu quanta of what it played (%s)\n",
                heard.LostBytes() / quantumBytes, where.c_str());
}

} // namespace sonrel::test
