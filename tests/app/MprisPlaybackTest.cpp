// The media controls while the window plays through the sound server: play, stop and play-pause
// run the Play/Stop button, seeks run the seek buttons, and clients follow what is being read.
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

    std::int64_t Position() { return Form().State().SourcePosition(); }

    QString Status() { return Playerctl({QStringLiteral("status")}).out; }

    ClientRun Seek(qlonglong offsetMicroseconds) {
        return Call(QStringLiteral("org.mpris.MediaPlayer2.Player.Seek"),
                    {QString::number(offsetMicroseconds)});
    }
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
        if (before != step.playing) {
            ASSERT_TRUE(watch.WaitFor(QStringLiteral("PropertiesChanged"), ++changes))
                << step.command;
        }
    }
    // Each start and stop told watching clients of the status and the entry being read.
    for (const auto& signal : watch.Signals()) {
        if (signal.member != u"PropertiesChanged")
            continue;
        EXPECT_TRUE(signal.keys.count(QStringLiteral("PlaybackStatus")));
        EXPECT_TRUE(signal.keys.count(QStringLiteral("Metadata")));
        EXPECT_FALSE(signal.keys.count(QStringLiteral("CanPlay")));
    }
}

TEST_F(MprisPlaybackTest, MetadataAndPositionFollowTheEntryBeingRead) {
    AppendSilence("first.wav", 3);
    const std::string second = AppendSilence("second entry.wav", 30);
    ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
    ASSERT_TRUE(Playing());
    // The reader runs two seconds ahead: entry 2 is being read a second or two after Play.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Form().State().CurrentIndex() == 1; },
                                   std::chrono::seconds(10)));

    const ClientRun metadata = Playerctl(
        {QStringLiteral("metadata"), QStringLiteral("--format"),
         QStringLiteral("{{mpris:trackid}}|{{xesam:url}}|{{xesam:title}}|{{mpris:length}}")});
    EXPECT_EQ(
        metadata.out,
        QStringLiteral("'/org/sonrel/entry/2'|%1|second entry.wav|30000000").arg(FileUri(second)));

    const std::int32_t before = Position();
    const ClientRun position = Playerctl({QStringLiteral("position")});
    const std::int32_t after = Position();
    bool isNumber = false;
    const double seconds = position.out.toDouble(&isNumber);
    ASSERT_TRUE(isNumber) << position.out.toStdString();
    // playerctl adds the time since it read the position; a fraction of a second at most here.
    EXPECT_GE(seconds, double(before) / BufferSize);
    EXPECT_LE(seconds, double(after) / BufferSize + 0.5);

    Playerctl({QStringLiteral("stop")});
    EXPECT_TRUE(GetAll(QStringLiteral("org.mpris.MediaPlayer2.Player"))
                    .out.contains(u"'/org/mpris/MediaPlayer2/TrackList/NoTrack'"));
}

TEST_F(MprisPlaybackTest, SeekRunsTheSeekButtonOnceWhateverTheOffset) {
    AppendSilence("long.wav", 60);
    Playerctl({QStringLiteral("play")});
    ASSERT_TRUE(Playing());
    SignalWatch watch(*bus_);
    struct Case {
        qlonglong offsetMicroseconds;
        std::int32_t movedBytes;
    };
    // At Play two seconds have been read, so the first seek back cannot go five seconds back.
    const Case cases[] = {{-1'000'000, 0},        {0, 0},          {1, SeekStep},
                          {60'000'000, SeekStep}, {-1, -SeekStep}, {-60'000'000, -SeekStep}};
    std::size_t seeks = 0;
    for (const Case& c : cases) {
        const std::int32_t before = Position();
        ASSERT_EQ(Seek(c.offsetMicroseconds).exitCode, 0);
        const std::int32_t moved = Position() - before - c.movedBytes;
        // Block-done events meanwhile read on by whole seconds, never by a seek step.
        EXPECT_EQ(moved % BufferSize, 0) << c.offsetMicroseconds;
        EXPECT_GE(moved, 0) << c.offsetMicroseconds;
        EXPECT_LT(moved, SeekStep) << c.offsetMicroseconds;
        if (c.movedBytes != 0) {
            ASSERT_TRUE(watch.WaitFor(QStringLiteral("Seeked"), ++seeks)) << c.offsetMicroseconds;
        }
    }
    ProcessEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(watch.Count(QStringLiteral("Seeked")), seeks);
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
