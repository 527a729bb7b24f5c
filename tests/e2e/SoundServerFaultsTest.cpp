// The window against a sound server that goes wrong: one killed while it plays and started again,
// which it rides out without a box, and one that takes the connection but never answers. Each test
// runs a server or socket of its own, so the one the other sound tests share is never touched.
#include "platform/sound/PulseSink.h"
#include "platform/sound/WaveSink.h"
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TempFolder.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t BlockBytes = 176400;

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
        return ProcessEventsUntil([&] { return recorder.Bytes().find(bytes) != std::string::npos; },
                                  timeout);
    }

private:
    const ScopedWaveSinkFactory output_{&MakePulseSink};
};

// Where the first sound of the recording stands in the rotation, which starts at stream byte 0;
// npos if that sound is nowhere in it.
std::size_t RotationOffset(const std::string& recording, const std::string& rotation) {
    const auto sound = std::find_if(recording.begin(), recording.end(), [](char c) { return c; });
    if (recording.end() - sound < 64)
        return std::string::npos;
    return rotation.find(std::string(sound, sound + 64));
}

TEST_F(SoundServerFaults, AServerKilledWhilePlayingAndStartedAgainPlaysOnInTurnWithoutABox) {
    PrivateServer server;
    ASSERT_TRUE(server.Start());
    const ScopedPulseServer pointed(server.Address());
    // A round of about 16 blocks, longer than the test plays, so a sound has one place in it.
    const std::string a = Samples(1'500'000, 21);
    const std::string b = Samples(1'300'000, 22);
    const std::string rotation = a + b + a + b;
    TForm1& form = Window();
    form.Append(WriteWav("a.wav", a));
    form.Append(WriteWav("b.wav", b));
    const QString caption = form.windowTitle();
    ModalAnswers answers({});
    int dones = 0;
    form.EnhWaveOut1->OnDone = [&dones, handler = form.EnhWaveOut1->OnDone](void* sender) {
        ++dones;
        handler(sender);
    };

    {
        MonitorRecorder recorder;
        TimedClick();
        ASSERT_TRUE(form.State().Playing());
        ASSERT_TRUE(Hears(recorder, a.substr(0, 4096), 10s)) << "the first server never played";
    }
    testing::internal::CaptureStderr();
    server.Kill();
    const int donesAtKill = dones;

    // Blocks keep coming back and the window shows the loss, playing on meanwhile.
    EXPECT_TRUE(ProcessEventsUntil([&] { return dones >= donesAtKill + 3; }, 10s))
        << "blocks stopped coming back while the server was gone";
    ASSERT_TRUE(form.State().Playing()) << "playback ended by itself";
    EXPECT_EQ(form.windowTitle(), caption + QStringLiteral(" (no sound server)"));

    ASSERT_TRUE(server.Start());
    MonitorRecorder recorder;
    const int donesAtRestart = dones;
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.windowTitle() == caption; }, 10s))
        << "the window never showed the server back";
    const std::size_t recordedAtBack = recorder.Size();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return recorder.Size() >= recordedAtBack + 3 * BlockBytes; }, 10s));
    EXPECT_TRUE(form.State().Playing());
    const std::string errors = testing::internal::GetCapturedStderr();

    // The first sound recorded on the new server lies in a block of the rotation after the one in
    // hand at the kill, and the rotation goes on from there in order. (The recorder may start
    // after the player is back, so that sound need not begin a block.)
    const std::string recording = recorder.Bytes();
    const std::size_t offset = RotationOffset(recording, rotation);
    ASSERT_NE(offset, std::string::npos) << "the new server plays nothing of the rotation";
    EXPECT_GE(offset / BlockBytes, static_cast<std::size_t>(donesAtRestart))
        << "a block that had come back was played again";
    const std::size_t soundAt = recording.find_first_not_of('\0');
    const std::string heard = recording.substr(soundAt);
    const auto differ = std::mismatch(heard.begin(), heard.end(), rotation.begin() + offset);
    const std::size_t matched = static_cast<std::size_t>(differ.first - heard.begin());
    EXPECT_GE(matched, 2 * BlockBytes) << "the rotation differs at byte " << matched;

    EXPECT_NE(errors.find("sonrel: sound server lost: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("sonrel: sound server back\n"), std::string::npos) << errors;

    TimedClick();
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Play"));
    EXPECT_EQ(answers.Unexpected(), 0) << "a box appeared";
    std::printf("[ figures  ] killed after %d blocks, back after %d; the new server began at "
                "block %zu and played %zu bytes of the rotation in order\n",
                donesAtKill, donesAtRestart, offset / BlockBytes, matched);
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
