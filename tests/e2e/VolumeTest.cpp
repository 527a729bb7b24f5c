// The volume as a listener hears it, through the real programs on the private sound server:
// --volume 50 plays every sample at the mixer's 50 % (a gain of 0.125), the server's own mixer
// shows that volume, a change made there, from the media controls or from the remote is heard,
// and back at full the sound is the file's bytes again.
#include "tests/player/ReaderFixtures.h"
#include "tests/support/AlsaDevices.h"
#include "tests/support/HeldLevel.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"

#include <QProcess>
#include <QRegularExpression>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

// Waits, recording, until the last second is at the gain; the server applies a change at once.
// The last look.
::testing::AssertionResult HeardAt(const MonitorRecorder& recorder, double gain, int slack) {
    ::testing::AssertionResult heard = ::testing::AssertionFailure() << "nothing heard";
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !heard && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
        heard = LastSecondAt(recorder.Bytes(), gain, slack);
    return heard;
}

// A client run to its end; what it printed.
std::string
RunClient(const QString& program, const QStringList& args,
          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess client;
    client.setProcessEnvironment(environment);
    client.start(program, args);
    client.waitForFinished(10000);
    return client.readAllStandardOutput().toStdString();
}

std::string Pactl(const QStringList& args) {
    return RunClient(QStringLiteral("pactl"), args);
}

// The server's index of the stream a process plays, and its volume as the mixer shows it.
struct SinkInput {
    std::string index;
    std::string volume; // "50%"
};

std::optional<SinkInput> SinkInputOf(qint64 pid) {
    const QString listing =
        QString::fromStdString(Pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}));
    for (const QString& input : listing.split(QStringLiteral("Sink Input #"))) {
        if (!input.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid)))
            continue;
        const auto volume =
            QRegularExpression(QStringLiteral("Volume: [^\\n]*?(\\d+)%")).match(input);
        return SinkInput{input.section(u'\n', 0, 0).trimmed().toStdString(),
                         volume.hasMatch() ? volume.captured(1).toStdString() + "%" : ""};
    }
    return std::nullopt;
}

TEST(Volume, TheServerPlaysItShowsItInItsMixerAndAChangeThereIsHeardAndTold) {
    TempFolder folder;
    folder.Write("level.wav", CanonicalWav(HeldLevel(44100)));
    MonitorRecorder recorder;
    QProcess player;
    player.setStandardInputFile(QProcess::nullDevice());
    player.start(QStringLiteral(SONREL_HEADLESS_BINARY),
                 {QStringLiteral("--volume"), QStringLiteral("50"),
                  QString::fromStdString(folder / "level.wav")});
    ASSERT_TRUE(player.waitForStarted());

    ASSERT_TRUE(HeardAt(recorder, 0.125, 1));
    std::optional<SinkInput> stream = SinkInputOf(player.processId());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->volume, "50%");

    Pactl({QStringLiteral("set-sink-input-volume"), QString::fromStdString(stream->index),
           QStringLiteral("25%")});
    EXPECT_TRUE(HeardAt(recorder, 0.015625, 1));
    std::string told;
    for (int tries = 0; tries < 100 && told.find("Volume: 25%") == std::string::npos; ++tries) {
        player.waitForReadyRead(100);
        told += player.readAllStandardOutput().toStdString();
    }
    EXPECT_NE(told.find("Volume: 25%"), std::string::npos) << told;

    Pactl({QStringLiteral("set-sink-input-volume"), QString::fromStdString(stream->index),
           QStringLiteral("100%")});
    EXPECT_TRUE(HeardAt(recorder, 1.0, 0)) << "the file's bytes again at full volume: ";
    player.terminate();
    EXPECT_TRUE(player.waitForFinished(5000));
    EXPECT_EQ(player.exitCode(), 0);
}

// Polls until the text holds what is wanted; false after a while without it.
bool ComesTo(const std::function<std::string()>& read, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read().find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The window steered from the desktop's media controls and from the remote: each change is heard,
// and a change made in the server's mixer is what both then read.
TEST(Volume, TheMediaControlsAndTheRemoteSetWhatIsHeardAndReadWhatTheMixerSet) {
    TempFolder folder;
    folder.Write("level.wav", CanonicalWav(HeldLevel(44100)));
    folder.Write("password", "a password of the test's\n");
    std::filesystem::permissions(folder / "password", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
    const PrivateBus bus;
    MonitorRecorder recorder;
    QProcess window;
    window.setProcessEnvironment(bus.Environment());
    window.setStandardInputFile(QProcess::nullDevice());
    window.start(QStringLiteral(SONREL_WINDOW_BINARY),
                 {QStringLiteral("--play"), QStringLiteral("--volume"), QStringLiteral("50"),
                  QStringLiteral("--remote"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--remote-password-file"),
                  QString::fromStdString(folder / "password"),
                  QString::fromStdString(folder / "level.wav")});
    ASSERT_TRUE(window.waitForStarted());
    std::string printed;
    const QRegularExpression remoteLine(QStringLiteral("Remote: (http://127\\.0\\.0\\.1:\\d+)/\n"));
    QRegularExpressionMatch url;
    for (int tries = 0; tries < 100 && !url.hasMatch(); ++tries) {
        window.waitForReadyRead(100);
        printed += window.readAllStandardOutput().toStdString();
        url = remoteLine.match(QString::fromStdString(printed));
    }
    ASSERT_TRUE(url.hasMatch()) << printed << window.readAllStandardError().toStdString();
    const auto remote = [&](const QStringList& args) {
        return RunClient(
            QStringLiteral("curl"),
            QStringList{QStringLiteral("-sS"), QStringLiteral("-H"),
                        QStringLiteral("Authorization: Bearer a password of the test's")} +
                args);
    };
    const auto playerctl = [&](const QStringList& args) {
        return RunClient(QStringLiteral("playerctl"),
                         QStringList{QStringLiteral("--player=sonrel")} + args, bus.Environment());
    };
    ASSERT_TRUE(HeardAt(recorder, 0.125, 1));

    playerctl({QStringLiteral("volume"), QStringLiteral("0.25")});
    EXPECT_TRUE(HeardAt(recorder, 0.015625, 1));
    std::optional<SinkInput> stream = SinkInputOf(window.processId());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->volume, "25%");

    remote({QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
            QStringLiteral("--data"), QStringLiteral(R"({"percent":50})"),
            url.captured(1) + QStringLiteral("/api/volume")});
    EXPECT_TRUE(HeardAt(recorder, 0.125, 1));

    Pactl({QStringLiteral("set-sink-input-volume"), QString::fromStdString(stream->index),
           QStringLiteral("100%")});
    EXPECT_TRUE(HeardAt(recorder, 1.0, 0)) << "the file's bytes again at full volume: ";
    EXPECT_TRUE(ComesTo([&] { return playerctl({QStringLiteral("volume")}); }, "1.0"))
        << "the media controls read " << playerctl({QStringLiteral("volume")});
    const QString status = url.captured(1) + QStringLiteral("/api/status");
    EXPECT_TRUE(ComesTo([&] { return remote({status}); }, R"("volume":100)"))
        << "the remote reads " << remote({status});
    window.kill();
    window.waitForFinished(5000);
}

// A card has no volume of the player's own: the player scales its samples, dithered, before they
// leave. The device plays in real time into the sound server and keeps what it is given in a file.
TEST(Volume, AnAlsaDeviceGetsSamplesScaledByThePlayer) {
    TempFolder folder;
    folder.Write("level.wav", CanonicalWav(HeldLevel(44100)));
    const AlsaDevices devices(folder);
    QProcess player;
    player.setStandardInputFile(QProcess::nullDevice());
    player.start(QStringLiteral(SONREL_HEADLESS_BINARY),
                 {QStringLiteral("--volume"), QStringLiteral("50"), QStringLiteral("--output"),
                  QStringLiteral("alsa:sonrel_pulse"),
                  QString::fromStdString(folder / "level.wav")});
    ASSERT_TRUE(player.waitForStarted());
    const auto played = [&] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(devices.PulseFile(), error);
        return error ? 0 : static_cast<std::size_t>(bytes);
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (played() < 3 * SecondBytes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    player.terminate();
    EXPECT_TRUE(player.waitForFinished(5000));
    const std::string sound = ReadBytes(devices.PulseFile()).substr(0, 3 * SecondBytes);
    ASSERT_EQ(sound.size(), 3 * SecondBytes);
    // From its first block on, rounded with a dither of up to a bit each way.
    EXPECT_TRUE(LastSecondAt(sound, 0x2000 / 65535.0, 1.5));
    EXPECT_TRUE(LastSecondAt(sound.substr(0, SecondBytes), 0x2000 / 65535.0, 1.5));
}

} // namespace
} // namespace sonrel::test
