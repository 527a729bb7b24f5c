// The window against a sound server that goes wrong: one killed while it plays and started again,
// and one that stops answering while it plays and goes on later, which it rides out without a box,
// and one that takes the connection but never answers. Each test runs a server or socket of its
// own, so the one the other sound tests share is never touched.
#include "platform/sound/PulseSink.h"
#include "platform/sound/WaveSink.h"
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HeardInOrder.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TempFolder.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t BlockBytes = 176400;
// Far longer than any wait on a server that does not answer: past it, a test lets a stopped server
// go on, so a wait on it that never ends shows as a failure, not a hang.
constexpr auto HangLimit = 60s;

class SoundServerFaults : public FormTest {
protected:
    TForm1& Window() { return Form(); }

    // Clicks the Play/Stop button; returns how long the click's handler held the window, a
    // figure to print, not to test.
    qint64 TimedClick() {
        QElapsedTimer took;
        took.start();
        QTest::mouseClick(Window().Button1, Qt::LeftButton);
        return took.elapsed();
    }

    // Until the recording holds all of these bytes in order, or the time is up.
    static bool Hears(const MonitorRecorder& recorder, const std::string& bytes,
                      std::chrono::milliseconds timeout) {
        return ProcessEventsUntil([&] { return FindInOrder(recorder.Bytes(), bytes).Whole(); },
                                  timeout);
    }

    // Plays a rotation of two entries on a private server of the test's own, counting the done
    // events, and returns once that server is heard.
    void PlayRotationOnOwnServer() {
        ASSERT_TRUE(server_.Start());
        pointed_.emplace(server_.Address());
        // A round of about 16 blocks, longer than a test plays, so a sound has one place in it.
        const std::string a = Samples(1'500'000, 21);
        const std::string b = Samples(1'300'000, 22);
        rotation_ = a + b + a + b;
        TForm1& form = Window();
        form.Append(WriteWav("a.wav", a));
        form.Append(WriteWav("b.wav", b));
        caption_ = form.windowTitle();
        form.EnhWaveOut1->OnDone = [this, handler = form.EnhWaveOut1->OnDone](void* sender) {
            ++dones_;
            handler(sender);
        };
        MonitorRecorder recorder;
        TimedClick();
        ASSERT_TRUE(form.State().Playing());
        ASSERT_TRUE(Hears(recorder, a.substr(0, 4096), 10s)) << "the server never played";
    }

    bool ShowsTheServerLost() {
        return Window().windowTitle() == caption_ + QStringLiteral(" (no sound server)");
    }

    struct PlayedOn {
        int returned = 0;        // blocks that had come back when the server was back
        std::size_t offset = 0;  // of the first sound heard then, in the rotation
        std::size_t matched = 0; // bytes heard in order from there
    };

    // Once the server is back: the window shows it, and the first sound recorded lies in a block
    // of the rotation that had not come back and goes on in order from there. The recorder starts
    // once the player is back, so that sound need not begin a block; before then a server that hung
    // and goes on plays out what it still held of the lost stream, which is not ours to judge.
    PlayedOn PlaysOnInTurnOnceBack() {
        PlayedOn played;
        played.returned = dones_;
        TForm1& form = Window();
        EXPECT_TRUE(ProcessEventsUntil([&] { return form.windowTitle() == caption_; }, 10s))
            << "the window never showed the server back";
        MonitorRecorder recorder;
        const std::size_t recordedAtBack = recorder.Size();
        EXPECT_TRUE(ProcessEventsUntil(
            [&] { return recorder.Size() >= recordedAtBack + 3 * BlockBytes; }, 10s));
        EXPECT_TRUE(form.State().Playing());
        const std::string recording = recorder.Bytes();
        played.offset = RotationOffset(recording, rotation_);
        EXPECT_NE(played.offset, std::string::npos) << "the server plays nothing of the rotation";
        if (played.offset == std::string::npos)
            return played;
        EXPECT_GE(played.offset / BlockBytes, static_cast<std::size_t>(played.returned))
            << "a block that had come back was played again";
        const InOrder heard = WalkInOrder(recording, recording.find_first_not_of('\0'),
                                          std::string_view(rotation_).substr(played.offset));
        played.matched = heard.matched;
        EXPECT_GE(played.matched, 2 * BlockBytes)
            << "the rotation differs at byte " << played.matched;
        PrintLosses(heard);
        return played;
    }

    // Where the first sound of the recording stands in the rotation, which starts at stream byte
    // 0; npos if that sound is nowhere in it.
    static std::size_t RotationOffset(const std::string& recording, const std::string& rotation) {
        const auto sound =
            std::find_if(recording.begin(), recording.end(), [](char c) { return c; });
        if (recording.end() - sound < 64)
            return std::string::npos;
        return rotation.find(std::string(sound, sound + 64));
    }

    PrivateServer server_;
    int dones_ = 0;

private:
    const ScopedWaveSinkFactory output_{&MakePulseSink};
    std::optional<ScopedPulseServer> pointed_;
    std::string rotation_;
    QString caption_;
};

TEST_F(SoundServerFaults, AServerKilledWhilePlayingAndStartedAgainPlaysOnInTurnWithoutABox) {
    ModalAnswers answers({});
    ASSERT_NO_FATAL_FAILURE(PlayRotationOnOwnServer());
    testing::internal::CaptureStderr();
    server_.Kill();
    const int donesAtKill = dones_;

    // Blocks keep coming back and the window shows the loss, playing on meanwhile.
    EXPECT_TRUE(ProcessEventsUntil([&] { return dones_ >= donesAtKill + 3; }, 10s))
        << "blocks stopped coming back while the server was gone";
    ASSERT_TRUE(Window().State().Playing()) << "playback ended by itself";
    EXPECT_TRUE(ShowsTheServerLost());

    ASSERT_TRUE(server_.Start());
    const PlayedOn played = PlaysOnInTurnOnceBack();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("sonrel: sound server lost: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("sonrel: sound server back\n"), std::string::npos) << errors;

    TimedClick();
    EXPECT_FALSE(Window().State().Playing());
    EXPECT_EQ(Window().Button1->text(), QStringLiteral("Play"));
    EXPECT_EQ(answers.Unexpected(), 0) << "a box appeared";
    std::printf("[ figures  ] killed after %d blocks, back after %d; the new server began at "
                "block %zu and played %zu bytes of the rotation in order\n",
                donesAtKill, played.returned, played.offset / BlockBytes, played.matched);
}

// A server that keeps its socket but stops answering (a process stopped, or hung) is lost after a
// few seconds of silence, as a killed one is at once; Stop never waits on it.
TEST_F(SoundServerFaults, AServerThatStopsAnsweringIsLostThenPlaysOnInTurnAndStopNeverWaitsOnIt) {
    ModalAnswers answers({});
    ASSERT_NO_FATAL_FAILURE(PlayRotationOnOwnServer());
    testing::internal::CaptureStderr();
    {
        HungServer hung(server_.Pid(), HangLimit);
        ASSERT_TRUE(hung.Stopped());
        const int donesAtStop = dones_;
        EXPECT_TRUE(ProcessEventsUntil([&] { return ShowsTheServerLost(); }, 30s))
            << "the window never showed the server lost";
        const int donesAtLost = dones_;
        EXPECT_TRUE(ProcessEventsUntil([&] { return dones_ >= donesAtLost + 3; }, 10s))
            << "blocks stopped coming back while the server did not answer";
        ASSERT_TRUE(Window().State().Playing()) << "playback ended by itself";
        ASSERT_FALSE(hung.ContinuedByLimit());
        std::printf("[ figures  ] stopped after %d blocks, shown lost after %d\n", donesAtStop,
                    donesAtLost);
    }
    const PlayedOn played = PlaysOnInTurnOnceBack();
    std::printf("[ figures  ] went on after %d blocks; began again at block %zu and played %zu "
                "bytes of the rotation in order\n",
                played.returned, played.offset / BlockBytes, played.matched);

    // Stopped again, now with nothing known of it yet: Stop returns while it is still stopped.
    HungServer hung(server_.Pid(), HangLimit);
    ASSERT_TRUE(hung.Stopped());
    const qint64 stopMs = TimedClick();
    EXPECT_FALSE(hung.ContinuedByLimit()) << "Stop waited until the server went on";
    EXPECT_FALSE(Window().State().Playing());
    EXPECT_EQ(Window().Button1->text(), QStringLiteral("Play"));
    hung.Continue();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("sonrel: sound server lost: the sound server does not answer; "
                          "retrying\nsonrel: sound server back\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(answers.Unexpected(), 0) << "a box appeared";
    std::printf("[ figures  ] Stop against the stopped server returned in %lld ms\n",
                static_cast<long long>(stopMs));
}

TEST_F(SoundServerFaults, AServerThatNeverAnswersShowsTheErrorBoxAndStaysIdle) {
    TempFolder folder;
    const SilentSocket mute(folder / "mute");
    ASSERT_TRUE(mute.Listening());
    const ScopedPulseServer pointed("unix:" + folder / "mute");
    TForm1& form = Window();
    form.Append(WriteWav("a.wav", Samples(300000, 23)));

    BoxSeen error;
    ModalAnswers answers({PressOk(error)});
    const qint64 playMs = TimedClick();
    ASSERT_TRUE(error.shown);
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_TRUE(error.text.startsWith(QStringLiteral("Cannot open the sound device: ")))
        << error.text.toStdString();
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.State().CurrentIndex(), -1);
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Play"));
    EXPECT_FALSE(form.EnhWaveOut1->Opened());
    EXPECT_EQ(answers.Unexpected(), 0);
    std::printf("[ figures  ] Play against a mute server returned in %lld ms with \"%s\"\n",
                static_cast<long long>(playMs), error.text.toStdString().c_str());
}

} // namespace
} // namespace sonrel::test
