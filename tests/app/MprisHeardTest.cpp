// The media controls follow the sound being heard, not the reading up to two blocks ahead of it:
// the window plays into memory, and the test lets each block finish. Seeks and positions set by a
// client move within the entry being heard and are announced once they are heard; Quit is offered
// only while nothing plays.
#include "platform/sound/MemorySink.h"
#include "tests/app/MprisFixture.h"

#include <functional>
#include <map>
#include <utility>

namespace sonrel::test {
namespace {

constexpr qlonglong Second = 1'000'000; // microseconds

class MprisHeardTest : public MprisTest {
protected:
    // The window with its media controls, its block-done events counted.
    void SetUp() override {
        MprisTest::SetUp();
        Controls();
        TForm1& form = Form();
        form.EnhWaveOut1->OnDone = [this, handler = form.EnhWaveOut1->OnDone](void* sender) {
            handler(sender);
            ++doneEvents_;
        };
    }

    // A WAV file of this many seconds of sound that is nowhere silent, appended to the playlist.
    std::string AppendSound(const std::string& name, int seconds, std::uint32_t seed) {
        const std::string samples = NonZeroSamples(std::size_t(seconds) * BufferSize, seed);
        const std::string path = WriteWav(name, samples);
        Form().Append(path);
        sounds_[path] = samples;
        return path;
    }
    const std::string& Sound(const std::string& path) { return sounds_[path]; }

    // Lets the device finish `count` more blocks and waits until the window has handled each.
    void FinishBlocks(int count) {
        const int target = doneEvents_ + count;
        sink_.CompleteBlocks(static_cast<std::size_t>(count));
        ASSERT_TRUE(ProcessEventsUntil([&] { return doneEvents_ >= target; }));
    }

    QString Metadata() {
        return Playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                          QStringLiteral("{{mpris:trackid}}|{{xesam:title}}|{{mpris:length}}")})
            .out;
    }

    // The Position property as a client reads it, in microseconds.
    qlonglong Position() {
        const ClientRun run = Call(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                   {QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                    QStringLiteral("Position")});
        static const QRegularExpression number(QStringLiteral("<int64 (\\d+)>"));
        const auto match = number.match(run.out);
        EXPECT_TRUE(match.hasMatch()) << run.out.toStdString() << run.err.toStdString();
        return match.captured(1).toLongLong();
    }

    ClientRun SetPosition(int entry, qlonglong microseconds) {
        return Call(QStringLiteral("org.mpris.MediaPlayer2.Player.SetPosition"),
                    {QStringLiteral("/org/sonrel/entry/%1").arg(entry),
                     QString::number(microseconds)});
    }

    ClientRun Seek(qlonglong offsetMicroseconds) {
        return Call(QStringLiteral("org.mpris.MediaPlayer2.Player.Seek"),
                    {QString::number(offsetMicroseconds)});
    }

    // Where the next block will be read from: the entry's index and the byte in it.
    std::pair<int, std::int32_t> NextRead() {
        return {Form().State().CurrentIndex(), Form().State().SourcePosition()};
    }

    MemorySink sink_;

private:
    int doneEvents_ = 0;
    std::map<std::string, std::string> sounds_;
};

TEST_F(MprisHeardTest, MetadataAndPositionFollowTheEntryBeingHeard) {
    AppendSound("first.wav", 2, 1);
    AppendSound("second entry.wav", 30, 2);
    SignalWatch watch(*bus_);
    ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
    ASSERT_EQ(Form().State().CurrentIndex(), 1) << "two blocks read: the reader is in entry 2";

    struct Step {
        int blocksFinished;
        const char* metadata;
        qlonglong fromMicroseconds, toMicroseconds; // a block plays for up to a second
        std::size_t metadataAnnouncements;
    } steps[] = {
        {0, "'/org/sonrel/entry/1'|first.wav|2000000", 0, Second, 1},
        {1, "'/org/sonrel/entry/1'|first.wav|2000000", Second, 2 * Second, 1},
        {2, "'/org/sonrel/entry/2'|second entry.wav|30000000", 0, Second, 2},
        {3, "'/org/sonrel/entry/2'|second entry.wav|30000000", Second, 2 * Second, 2},
    };
    int finished = 0;
    for (const Step& step : steps) {
        FinishBlocks(step.blocksFinished - finished);
        finished = step.blocksFinished;
        EXPECT_EQ(Metadata(), QString::fromUtf8(step.metadata)) << finished;
        const qlonglong position = Position();
        EXPECT_GE(position, step.fromMicroseconds) << finished;
        EXPECT_LE(position, step.toMicroseconds) << finished;
        ProcessEventsFor(std::chrono::milliseconds(100));
        std::size_t announced = 0;
        for (const auto& signal : watch.Signals())
            announced += signal.keys.count(QStringLiteral("Metadata"));
        EXPECT_EQ(announced, step.metadataAnnouncements) << finished;
    }
}

TEST_F(MprisHeardTest, SeekAndSetPositionMoveWithinTheEntryBeingHeardOnceItIsHeard) {
    const std::string first = AppendSound("first.wav", 6, 3);
    AppendSound("second.wav", 30, 4);
    ASSERT_EQ(Playerctl({QStringLiteral("play")}).exitCode, 0);
    FinishBlocks(4); // the fifth second of entry 1 is heard, the reader is at the start of entry 2
    ASSERT_EQ(NextRead(), std::make_pair(1, 0));
    SignalWatch watch(*bus_);

    const std::int32_t length = 6 * BufferSize;
    struct Case {
        const char* what;
        std::function<ClientRun()> call;
        int index;                  // where the next block is read from
        std::int32_t from, to;      // bytes into the entry; the heard second is [4 s, 5 s]
    } cases[] = {
        {"another entry's track is stale", [&] { return SetPosition(2, Second); }, 1, 0, 0},
        {"before the start", [&] { return SetPosition(1, -1); }, 1, 0, 0},
        {"past the end", [&] { return SetPosition(1, 6 * Second + 100); }, 1, 0, 0},
        {"a point of the entry heard, in whole frames",
         [&] { return SetPosition(1, 2 * Second + Second / 2 + 10); }, 0, 441000, 441000},
        {"back past the start", [&] { return Seek(-60 * Second); }, 0, 0, 0},
        {"on past the end", [&] { return Seek(60 * Second); }, 0, length, length},
        {"on by half a second", [&] { return Seek(Second / 2); }, 0, 4 * BufferSize + BufferSize / 2,
         5 * BufferSize + BufferSize / 2},
        {"back by a second", [&] { return Seek(-Second); }, 0, 3 * BufferSize, 4 * BufferSize},
    };
    for (const Case& c : cases) {
        const ClientRun run = c.call();
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err.toStdString();
        const auto [index, position] = NextRead();
        EXPECT_EQ(index, c.index) << c.what;
        EXPECT_GE(position, c.from) << c.what;
        EXPECT_LE(position, c.to) << c.what;
        EXPECT_EQ(position % FrameSize, 0) << c.what;
    }
    const std::int32_t landing = NextRead().second;

    // The two blocks queued before the seeks play first; the jump is announced when it is heard.
    FinishBlocks(1);
    ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(watch.Count(QStringLiteral("Seeked")), 0u);
    FinishBlocks(1);
    ASSERT_TRUE(watch.WaitFor(QStringLiteral("Seeked"), 1));
    EXPECT_GE(Position(), qlonglong(landing) * Second / BufferSize);
    EXPECT_EQ(Metadata(), QStringLiteral("'/org/sonrel/entry/1'|first.wav|6000000"));
    const std::string played = sink_.Bytes();
    ASSERT_GE(played.size(), std::size_t(7) * BufferSize);
    EXPECT_EQ(played.substr(6 * BufferSize, 64), Sound(first).substr(landing, 64))
        << "the seventh block starts where the last seek landed";
    ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(watch.Count(QStringLiteral("Seeked")), 1u);
}

TEST_F(MprisHeardTest, QuitIsOfferedOnlyWhileNothingPlaysAndClientsAreTold) {
    AppendSound("a.wav", 30, 5);
    SignalWatch watch(*bus_);
    const auto canQuit = [&] {
        return GetAll(QStringLiteral("org.mpris.MediaPlayer2")).out.contains(u"'CanQuit': <true>");
    };
    const auto canQuitAnnounced = [&] {
        std::size_t count = 0;
        for (const auto& signal : watch.Signals())
            count += signal.keys.count(QStringLiteral("CanQuit"));
        return count;
    };
    EXPECT_TRUE(canQuit());
    Playerctl({QStringLiteral("play")});
    EXPECT_FALSE(canQuit());
    EXPECT_TRUE(ProcessEventsUntil([&] { return canQuitAnnounced() == 1; }));
    FinishBlocks(1);
    Playerctl({QStringLiteral("stop")});
    EXPECT_TRUE(canQuit());
    EXPECT_TRUE(ProcessEventsUntil([&] { return canQuitAnnounced() == 2; }));
    ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(canQuitAnnounced(), 2u) << "told once at each change, and at no block";
}

} // namespace
} // namespace sonrel::test
