// On Windows a file in another format than the output's is named, with the reason, and passed over.
#include "player/PlaybackState.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sstream>

namespace sonrel::test {
namespace {

// Plays a list whose first entry is 48,000 Hz 24-bit mono and whose second is in the output's own
// format. The refused entry has length 0 once opened, and the three buffers filled after it hold
// only the second entry's samples, repeated. The list comes round to the refused file many times
// in those buffers, yet its message must appear just once.
TEST(ConvertedSource, OtherFormatsAreNamedAsUnplayableAndPassedOver) {
    TempFolder dir;
    const std::string other = dir.Write(
        "48k.wav", Riff(PcmFormatChunk(1, 48000, 24) + Chunk("data", Samples(9000, 1))));
    const std::string next = Samples(30000, 2);
    VectorPlaylist list({other, dir.Write("next.wav", CanonicalWav(next))});
    std::ostringstream errors;
    PlaybackState state(list, errors);
    state.OpenEntry(0, EntryRule::Play);
    EXPECT_EQ(state.SourceLength(), 0);
    std::string bytes;
    for (int fill = 0; fill < 3; ++fill) {
        state.FillBuffer(0);
        bytes += BufferBytes(state);
    }
    EXPECT_TRUE(SameBytes(bytes, Cycle({next}, bytes.size())));
    EXPECT_EQ(errors.str(), "sonrel: cannot play " + other +
                                ": only 44100 Hz 16-bit stereo PCM plays on Windows, and this file "
                                "holds 48000 Hz 24-bit, 1 channel(s), format tag 1\n");
}

} // namespace
} // namespace sonrel::test
