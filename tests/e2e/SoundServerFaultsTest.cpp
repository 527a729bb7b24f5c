// The window against a sound server that goes wrong: one killed while it plays and started again,
// and one that takes the connection but never answers. Each test runs a server or socket of its
// own, so the one the other sound tests share is never touched.
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/TempFolder.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

constexpr qint64 HandlerBoundMs = 2000; // no handler may hold the window longer than this

// Points the sound library at another server until the end of the scope.
class ScopedPulseServer {
public:
    explicit ScopedPulseServer(const std::string& address)
        : had_(qEnvironmentVariableIsSet("PULSE_SERVER")), old_(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", QByteArray::fromStdString(address));
    }
    ~ScopedPulseServer() {
        if (had_)
            qputenv("PULSE_SERVER", old_);
        else
            qunsetenv("PULSE_SERVER");
    }
    ScopedPulseServer(const ScopedPulseServer&) = delete;
    ScopedPulseServer& operator=(const ScopedPulseServer&) = delete;

private:
    bool had_;
    QByteArray old_;
};

// A private sound server in a folder of its own, started with the tests' own script.
class PrivateServer {
public:
    ~PrivateServer() { Script("stop-server.sh"); }

    bool Start() { return Script("start-server.sh"); }
    std::string Address() const { return "unix:" + dir_ + "/native"; }

    // Ends the server at once, as a crash would; its pid file goes too, so nothing later kills a
    // process that happens to reuse the number.
    void Kill() {
        const std::string pidFile = dir_ + "/pid";
        const pid_t pid = static_cast<pid_t>(std::atol(ReadBytes(pidFile).c_str()));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        std::remove(pidFile.c_str());
    }

private:
    bool Script(const char* name) const {
        const std::string command =
            std::string("'") + SONREL_PULSE_SCRIPTS + "/" + name + "' '" + dir_ + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    }

    TempFolder folder_;
    std::string dir_ = folder_ / "server";
};

// A unix socket that takes connections into its backlog and never accepts one.
class MuteSocket {
public:
    explicit MuteSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        listening_ =
            fd_ >= 0 &&
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd_, 16) == 0;
    }
    ~MuteSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MuteSocket(const MuteSocket&) = delete;
    MuteSocket& operator=(const MuteSocket&) = delete;

    bool Listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

class SoundServerFaults : public FormTest {
protected:
    // The window, the time its block-done handler takes noted each time it runs.
    TForm1& Window() {
        TForm1& form = Form();
        if (!timingDone_) {
            timingDone_ = true;
            form.EnhWaveOut1->OnDone = [this, handler = form.EnhWaveOut1->OnDone](void* sender) {
                QElapsedTimer took;
                took.start();
                handler(sender);
                longestDoneMs = std::max(longestDoneMs, took.elapsed());
            };
        }
        return form;
    }

    // Clicks the Play/Stop button; returns how long the click's handler held the window.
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

    qint64 longestDoneMs = 0;

private:
    bool timingDone_ = false;
};

TEST_F(SoundServerFaults, AServerKilledWhilePlayingLeavesTheWindowWorkingAndPlayingAgainLater) {
    PrivateServer server;
    ASSERT_TRUE(server.Start());
    const ScopedPulseServer pointed(server.Address());
    const std::string a = Samples(300000, 21);
    const std::string b = Samples(200000, 22);
    TForm1& form = Window();
    form.Append(WriteWav("a.wav", a));
    form.Append(WriteWav("b.wav", b));
    ModalAnswers answers({});

    {
        MonitorRecorder recorder;
        TimedClick();
        ASSERT_TRUE(form.State().Playing());
        ASSERT_TRUE(Hears(recorder, a.substr(0, 4096), 10s)) << "the first server never played";
    }
    server.Kill();

    // Long enough for the next blocks to meet the dead server.
    ProcessEventsFor(1500ms);
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    QElapsedTimer wait;
    wait.start();
    ASSERT_TRUE(ProcessEventsUntil([&] { return fired; }, 5s));
    const qint64 zeroTimerMs = wait.elapsed();
    EXPECT_LT(zeroTimerMs, HandlerBoundMs) << "the window stopped handling events";

    const bool playingAfterKill = form.State().Playing();
    qint64 stopMs = 0;
    if (playingAfterKill)
        stopMs = TimedClick();
    EXPECT_LT(stopMs, HandlerBoundMs);
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.State().CurrentIndex(), -1);
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Play"));
    ProcessEventsFor(300ms); // the blocks the reset handed back
    EXPECT_LT(longestDoneMs, HandlerBoundMs);
    const qint64 longestDoneBeforeRestartMs = longestDoneMs;

    ASSERT_TRUE(server.Start());
    qint64 playMs = 0;
    {
        MonitorRecorder recorder;
        playMs = TimedClick();
        EXPECT_LT(playMs, HandlerBoundMs);
        EXPECT_TRUE(form.State().Playing()) << "the server that came back plays";
        EXPECT_TRUE(Hears(recorder, a, 10s)) << "the first entry never played whole";
        TimedClick();
    }
    EXPECT_FALSE(form.State().Playing());
    EXPECT_LT(longestDoneMs, HandlerBoundMs);

    std::printf("[ figures  ] after the kill: %s, zero-timer fired in %lld ms, Stop took %lld ms, "
                "longest block-done %lld ms, %d box(es) closed; after the restart Play took "
                "%lld ms\n",
                playingAfterKill ? "still playing" : "already idle",
                static_cast<long long>(zeroTimerMs), static_cast<long long>(stopMs),
                static_cast<long long>(longestDoneBeforeRestartMs), answers.Unexpected(),
                static_cast<long long>(playMs));
}

TEST_F(SoundServerFaults, AServerThatNeverAnswersShowsTheErrorBoxPromptlyAndStaysIdle) {
    TempFolder folder;
    const MuteSocket mute(folder / "mute");
    ASSERT_TRUE(mute.Listening());
    const ScopedPulseServer pointed("unix:" + folder / "mute");
    TForm1& form = Window();
    form.Append(WriteWav("a.wav", Samples(300000, 23)));

    BoxSeen error;
    ModalAnswers answers({PressOk(error)});
    const qint64 playMs = TimedClick();
    // The box is answered from inside the click, so this bound covers the wait before it.
    EXPECT_LT(playMs, 3000) << "Play waited too long for the server";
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
