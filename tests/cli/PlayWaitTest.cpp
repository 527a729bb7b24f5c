// --play's wait as each program's loop drives it, try by try, against an output that cannot be
// opened until it comes up: it plays once, shows the wait once each way, and leaves playback to
// the user once they give a command or start it themselves.
#include "cli/PlayWait.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace sonrel::test {
namespace {

struct Output {
    void Play() {
        if (!up)
            throw std::runtime_error("Connection refused");
        playing = true;
        ++plays;
    }

    bool up = false;
    bool playing = false;
    int plays = 0;
    std::vector<bool> shown; // what showWaiting was told, in order
    PlayWait wait{[this] { Play(); }, [this] { return playing; },
                  [this](bool waiting) { shown.push_back(waiting); }, "the sound server"};
};

TEST(PlayWait, WaitsWhileTheOutputIsDownAndPlaysOnceItIsUp) {
    Output output;
    for (int tries = 0; tries < 3; ++tries)
        output.wait.Try();
    EXPECT_TRUE(output.wait.Waiting());
    EXPECT_EQ(output.shown, (std::vector<bool>{true}));
    output.up = true;
    output.wait.Try();
    EXPECT_FALSE(output.wait.Waiting());
    EXPECT_EQ(output.plays, 1);
    EXPECT_EQ(output.shown, (std::vector<bool>{true, false}));
}

TEST(PlayWait, AnOutputThatIsUpPlaysAtTheFirstTryWithNoWaitShown) {
    Output output;
    output.up = true;
    output.wait.Try();
    EXPECT_FALSE(output.wait.Waiting());
    EXPECT_EQ(output.plays, 1);
    EXPECT_TRUE(output.shown.empty());
}

TEST(PlayWait, PlaybackTheUserStartedOrACommandOfTheirsEndsTheWaitWithNoPlayOfItsOwn) {
    for (const bool userPlays : {true, false}) {
        SCOPED_TRACE(userPlays ? "the user started playback" : "the user gave a command");
        Output output;
        output.wait.Try();
        ASSERT_TRUE(output.wait.Waiting());
        if (userPlays) {
            output.playing = true;
            output.wait.Try();
        } else {
            output.wait.EndWait();
        }
        EXPECT_FALSE(output.wait.Waiting());
        EXPECT_EQ(output.plays, 0);
        EXPECT_EQ(output.shown, (std::vector<bool>{true, false}));
    }
}

} // namespace
} // namespace sonrel::test
