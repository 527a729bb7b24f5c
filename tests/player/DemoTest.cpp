// The demo scripts/run plays when given no files: the loop a newcomer hears first must not click,
// so where one entry meets the next (the wrap included), no step from one sample to the next is
// larger than those inside the tones on either side.
#include "player/PlaybackState.h"
#include "playlist/PlaylistCommands.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tones.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace sonrel::test {
namespace {

constexpr int Fills = 8; // more than a round of 6.5 s, so the wrap is heard too
// Around an edge, where a converter's filter rings at a cut inside a wave.
constexpr std::size_t EdgeFrames = 64;
// A step may differ from its like by the dither of two samples.
constexpr double DitherSteps = 4;

// The largest step between neighbouring samples from first to last, in steps of 16 bits.
double LargestStep(const std::vector<double>& samples, std::size_t first, std::size_t last) {
    double largest = 0;
    for (std::size_t i = first + 1; i <= last && i < samples.size(); ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest * 32768;
}

// The largest step of a tone where it is steady: away from both ends of its entry.
double TonesOwnStep(const std::vector<double>& samples, std::size_t start, std::size_t end) {
    const std::size_t edge = (end - start) / 10;
    return LargestStep(samples, start + edge, end - edge);
}

TEST(Demo, EveryEntryMeetsTheNextWithNoStepLargerThanItsTonesOwn) {
    TempFolder folder;
    ASSERT_EQ(std::system(("'" SONREL_MAKE_DEMO "' '" + folder.Path() + "'").c_str()), 0);
    VectorPlaylist playlist;
    LoadListFile(playlist, folder / "demo.lst");
    ASSERT_EQ(playlist.Count(), 5);
    std::ostringstream errors;
    PlaybackState state(playlist, errors);
    state.OpenEntry(0, EntryRule::Play);
    std::string bytes;
    std::vector<std::size_t> starts = {0}; // the frame where each entry read starts
    for (int fill = 0; fill < Fills; ++fill) {
        state.FillBuffer(0);
        for (const EntryChange& change : state.EntryChanges())
            starts.push_back((bytes.size() + static_cast<std::size_t>(change.offsetBytes)) / 4);
        bytes += BufferBytes(state);
    }
    EXPECT_EQ(errors.str(), "");
    ASSERT_GT(starts.size(), playlist.Count() + 1) << "the loop did not come round";
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<double> samples = Channel(bytes, channel);
        // Each edge against the tones it joins, where they are steady.
        for (std::size_t edge = 1; edge + 1 < starts.size(); ++edge) {
            const double own = std::max(TonesOwnStep(samples, starts[edge - 1], starts[edge]),
                                        TonesOwnStep(samples, starts[edge], starts[edge + 1]));
            const double step =
                LargestStep(samples, starts[edge] - EdgeFrames, starts[edge] + EdgeFrames);
            EXPECT_LE(step, own + DitherSteps)
                << "channel " << channel << ", into entry " << (edge % playlist.Count()) + 1
                << " at frame " << starts[edge];
        }
    }
}

} // namespace
} // namespace sonrel::test
