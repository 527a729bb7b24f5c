// The media controls while the window plays through the sound server: play, stop and play-pause
// run the Play/Stop button, and Quit does nothing while playing.
#include "platform/sound/PulseSink.h"
#include "platform/sound/WaveSink.h"
#include "tests/app/MprisFixture.h"

namespace sonrel::test {
namespace {

constexpr std::int32_t SecondsOfSound(int seconds) {
    return seconds * BufferSize;
}

class MprisPlaybackTest : public MprisTest {
protected:
    const ScopedWaveSinkFactory output_{&MakePulseSink};

    // A silent WAV file of this many seconds, appended to the playlist.
    std::string AppendSilence(const std::string& name, int seconds) {
        const std::string path = WriteWav(name, std::string(SecondsOfSound(seconds), '\0'));
        Form().Append(path);
        return path;
    }

    bool Playing() { return Form().State().Playing(); }

    QString Status() { return Playerctl({QStringLiteral("status")}).out; }
};

TEST_F(MprisPlaybackTest, PlayStopAndPlayPauseRunThePlayStopButton) {
    AppendSilence("a.wav", 30);
    Controls();
    SignalWatch watch(*bus_);
    struct Step {
        const char* command;
        bool playing;
    };
    // Play and Stop act only where the button would do that; pause, next and previous do nothing.
    const Step steps[] = {{"play", true},        {"play", true},       {"pause", true},
                          {"next", true},        {"previous", true},   {"stop", false},
                          {"stop", false},       {"pause", false},     {"play-pause", true},
                          {"play-pause", false}, {"play-pause", true}, {"stop", false}};
    int changes = 0;
    for (const Step& step : steps) {
        const bool before = Playing();
        Playerctl({QString::fromUtf8(step.command)});
        ASSERT_TRUE(ProcessEventsUntil([&] { return Playing() == step.playing; })) << step.command;
        EXPECT_EQ(Form().Button1->text(), step.playing ? u"Stop" : u"Play") << step.command;
        EXPECT_EQ(Status(), step.playing ? u"Playing" : u"Stopped") << step.command;
        // One announcement for each interface: the player's status, and whether it can quit.
        if (before != step.playing) {
            changes += 2;
            ASSERT_TRUE(watch.WaitFor(QStringLiteral("PropertiesChanged"), changes))
                << step.command;
        }
    }
    // Each start and stop told watching clients of the status, the entry heard and Quit.
    const std::set<QString> player = {QStringLiteral("PlaybackStatus"), QStringLiteral("Metadata")};
    const std::set<QString> root = {QStringLiteral("CanQuit")};
    for (const auto& signal : watch.Signals()) {
        if (signal.member == u"PropertiesChanged") {
            EXPECT_TRUE(signal.keys == player || signal.keys == root);
        }
    }
}

TEST_F(MprisPlaybackTest, QuitDoesNothingWhilePlaying) {
    AppendSilence("a.wav", 30);
    Playerctl({QStringLiteral("play")});
    ASSERT_TRUE(Playing());
    EXPECT_EQ(RunWhileQuitIsCalled(), NotEnded);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(Status(), u"Playing");
}

} // namespace
} // namespace sonrel::test
