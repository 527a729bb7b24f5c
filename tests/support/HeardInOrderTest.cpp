// The walk that tells the quanta PipeWire loses apart from a fault of the player's, over
// recordings made from bytes played: what it steps over and counts, and what ends it.
#include "tests/support/HeardInOrder.h"

#include "tests/support/Samples.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sonrel::test {
namespace {

// In bytes. The tests hand the walk its quantum as an argument, so SONREL_LOST_QUANTUM_BYTES in
// the environment has no say here.
constexpr std::size_t Quantum = 2940;
// Must stay a whole number of quanta: the walk looks for losses at multiples of Quantum in the
// recording, so only then does a cut at 5 * Quantum of the sound fall on a boundary, here 8 *
// Quantum.
constexpr std::size_t LeadIn = 3 * Quantum; // of silence, before the sound begins

// Cuts bytes out of the sound, or puts bytes in: from, count, and what goes in their place.
struct Edit {
    // An offset into the sound as played, before any other edit.
    std::size_t from;
    std::size_t count;
    std::string in;
};

// Edits must be in ascending order and not overlap. They are applied from the last back, so that
// one cut does not shift the offsets of those still to come: cutting a quantum at 2q first would
// make the edit at 20q hit what was played at 21q.
std::string Recorded(const std::string& played, std::vector<Edit> edits) {
    std::string sound = played;
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        sound.replace(edit->from, edit->count, edit->in);
    return std::string(LeadIn, '\0') + sound + std::string(Quantum, '\0');
}

TEST(HeardInOrder, StepsOverWholeQuantaLostAtAQuantumsStartAndStopsAtAnythingElse) {
    const std::string played = Samples(40 * Quantum, 3);
    const std::size_t q = Quantum;
    const std::string silence(q, '\0');
    // The recording's quanta start at multiples of Quantum; the sound starts at the third.
    const struct {
        const char* name;
        std::vector<Edit> edits;
        // When false, the walk must also report a difference, not just stop short.
        bool whole;
        std::vector<Loss> losses; // when whole
    } rows[] = {
        {"every byte", {}, true, {}},
        {"one quantum lost", {{5 * q, q, ""}}, true, {{5 * q, q, false}}},
        {"four quanta lost at once", {{5 * q, 4 * q, ""}}, true, {{5 * q, 4 * q, false}}},
        {"two losses",
         {{2 * q, q, ""}, {20 * q, 2 * q, ""}},
         true,
         {{2 * q, q, false}, {20 * q, 2 * q, false}}},
        {"a quantum lost and played as silence", {{5 * q, q, silence}}, true, {{5 * q, q, true}}},
        {"two quanta lost and played as silence",
         {{5 * q, 2 * q, silence + silence}},
         true,
         {{5 * q, 2 * q, true}}},
        {"two quanta of silence for one lost", {{5 * q, q, silence + silence}}, false, {}},
        {"five quanta lost at once", {{5 * q, 5 * q, ""}}, false, {}},
        {"a quantum lost from a byte inside one", {{5 * q + 4, q, ""}}, false, {}},
        {"a gap of another size", {{5 * q, q - 4, ""}}, false, {}},
        {"a quantum of silence in between", {{5 * q, 0, silence}}, false, {}},
        {"a quantum played twice", {{6 * q, 0, played.substr(5 * q, q)}}, false, {}},
        {"a quantum out of order",
         {{5 * q, 2 * q, played.substr(6 * q, q) + played.substr(5 * q, q)}},
         false,
         {}},
        {"a byte wrong",
         {{7 * q + 10, 1, std::string(1, static_cast<char>(~played[7 * q + 10]))}},
         false,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string recording = Recorded(played, row.edits);
        const InOrder heard = FindInOrder(recording, played, 0, Quantum);
        ASSERT_TRUE(heard.Found());
        // Every edit starts at 2q or later, so the 64 bytes that place the sound are intact.
        EXPECT_EQ(heard.start, LeadIn);
        EXPECT_EQ(heard.matched == played.size(), row.whole) << "matched " << heard.matched;
        EXPECT_EQ(heard.differs, !row.whole);
        if (!row.whole)
            continue;
        ASSERT_EQ(heard.losses.size(), row.losses.size());
        for (std::size_t i = 0; i < row.losses.size(); ++i) {
            EXPECT_EQ(heard.losses[i].expectedAt, row.losses[i].expectedAt);
            EXPECT_EQ(heard.losses[i].bytes, row.losses[i].bytes);
            EXPECT_EQ(heard.losses[i].silent, row.losses[i].silent);
        }
        // A quantum cut out moves the end forward, to LeadIn + 39q, while one replaced by silence
        // leaves it at LeadIn + 40q.
        EXPECT_EQ(heard.end, heard.RecordingOffset(played.size()));
    }
}

TEST(HeardInOrder, ALostQuantumWhoseFirstBytesMatchWhatFollowsIsFoundFromItsStart) {
    std::string played = Samples(20 * Quantum, 4);
    // With quantum 4 cut out, these 8 bytes still match, so the walk first stumbles at 4q + 8. It
    // has to go back to the boundary to report the loss from 4q.
    played.replace(4 * Quantum, 8, played.substr(5 * Quantum, 8));
    const InOrder heard =
        FindInOrder(Recorded(played, {{4 * Quantum, Quantum, ""}}), played, 0, Quantum);
    EXPECT_EQ(heard.matched, played.size());
    ASSERT_EQ(heard.losses.size(), 1u);
    EXPECT_EQ(heard.losses[0].expectedAt, 4 * Quantum);
    EXPECT_EQ(heard.RecordingOffset(4 * Quantum), LeadIn + 4 * Quantum);
    // The lost quantum lies before this byte, so it stands one quantum earlier; byte 4q above is
    // where the loss begins and is not moved.
    EXPECT_EQ(heard.RecordingOffset(6 * Quantum), LeadIn + 5 * Quantum);
}

TEST(HeardInOrder, OnAServerThatLosesNothingALostQuantumEndsTheWalk) {
    const std::string played = Samples(20 * Quantum, 5);
    // A quantum of 0 turns the search for losses off, so the first mismatch counts as a
    // difference.
    const InOrder heard = FindInOrder(Recorded(played, {{5 * Quantum, Quantum, ""}}), played, 0, 0);
    EXPECT_TRUE(heard.differs);
    EXPECT_EQ(heard.matched, 5 * Quantum);
    EXPECT_TRUE(heard.losses.empty());
}

TEST(HeardInOrder, ARecordingThatEndsEarlyIsNotWholeYetButDiffersInNothing) {
    const std::string played = Samples(20 * Quantum, 6);
    const std::string lead(LeadIn, '\0');
    const struct {
        const char* name;
        std::string recording;
        std::size_t matched;
    } rows[] = {
        {"inside a quantum", lead + played.substr(0, 7 * Quantum + 5), 7 * Quantum + 5},
        {"inside silence that may stand for a lost quantum",
         lead + played.substr(0, 7 * Quantum) + std::string(Quantum / 2, '\0'), 7 * Quantum},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // In the second row half a quantum of silence could still grow into a whole one, so the
        // walk stops undecided at 7q instead of calling it a difference.
        const InOrder heard = WalkInOrder(row.recording, LeadIn, played, Quantum);
        EXPECT_EQ(heard.matched, row.matched);
        EXPECT_FALSE(heard.differs);
        EXPECT_FALSE(heard.Whole());
    }
}

} // namespace
} // namespace sonrel::test
