// --play's wait for the sound server against a transport that fails while the server is down:
// the wait ends when playback starts, and for good at the user's first transport command.
#include "cli/PlayWhenReady.h"

#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace sonrel::test {
namespace {

// A transport whose Play fails until the server is up, with --play's wait over it; the user's
// commands reach the wait as the front-ends pass them on.
struct Autoplayed {
    Autoplayed()
        : autoplay([this] { Play(); }, [this] { return playing; },
                   [this](bool waiting) { shown.push_back(waiting); }, "the sound server") {}

    void Play() {
        if (!serverUp)
            throw std::runtime_error("Connection refused");
        playing = true;
        ++plays;
    }
    void UserPlayOrStop() {
        autoplay.EndWait();
        if (playing) {
            playing = false;
            return;
        }
        try {
            Play();
        } catch (const std::runtime_error&) {
        }
    }

    bool serverUp = false;
    bool playing = false;
    int plays = 0;
    std::vector<bool> shown; // what showWaiting was told, in order
    PlayWhenReady autoplay;
};

constexpr auto PastTwoRetries = std::chrono::milliseconds(2500);

TEST(PlayWhenReady, PlaysOnceTheServerIsUpAndThenWaitsNoMore) {
    Autoplayed player;
    player.autoplay.Start();
    ASSERT_TRUE(ProcessEventsUntil([&] { return player.autoplay.Waiting(); }));
    player.serverUp = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return player.playing; }));
    EXPECT_FALSE(player.autoplay.Waiting());
    player.UserPlayOrStop();
    ProcessEventsFor(PastTwoRetries);
    EXPECT_FALSE(player.playing) << "the user's Stop holds";
    EXPECT_EQ(player.plays, 1);
    EXPECT_EQ(player.shown, (std::vector<bool>{true, false}));
}

TEST(PlayWhenReady, TheUsersFirstTransportCommandEndsTheWait) {
    struct Case {
        const char* what;
        bool serverUpBeforeTheUser;
        int userCommands; // Play/Stop presses in a row
    } cases[] = {
        {"Play then Stop before the next try", true, 2},
        {"a Play that fails while the server is down", false, 1},
    };
    for (const Case& c : cases) {
        Autoplayed player;
        player.autoplay.Start();
        ASSERT_TRUE(ProcessEventsUntil([&] { return player.autoplay.Waiting(); })) << c.what;
        player.serverUp = c.serverUpBeforeTheUser;
        for (int i = 0; i < c.userCommands; ++i)
            player.UserPlayOrStop();
        EXPECT_FALSE(player.autoplay.Waiting()) << c.what;
        EXPECT_EQ(player.shown, (std::vector<bool>{true, false})) << c.what;
        const int plays = player.plays;
        player.serverUp = true;
        ProcessEventsFor(PastTwoRetries);
        EXPECT_FALSE(player.playing) << c.what << ": --play started playback by itself";
        EXPECT_EQ(player.plays, plays) << c.what;
    }
}

} // namespace
} // namespace sonrel::test
