// The volume as a listener hears it, through the real headless player on the private sound
// server: --volume 50 plays every sample at the mixer's 50 % (a gain of 0.125), the server's own
// mixer shows that volume, a change made there is heard and told by the player, and back at full
// the sound is the file's bytes again.
#include "tests/player/ReaderFixtures.h"
#include "tests/support/AlsaDevices.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/TempFolder.h"

#include <QProcess>
#include <QRegularExpression>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

// Left and right held at one level each, so that every sample shows the gain applied to it.
constexpr std::int16_t Left = 16000, Right = -16000;
constexpr std::size_t SecondBytes = 176400;

std::string Level(std::size_t frames) {
    std::string bytes(frames * 4, '\0');
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::memcpy(&bytes[frame * 4], &Left, 2);
        std::memcpy(&bytes[frame * 4 + 2], &Right, 2);
    }
    return bytes;
}

// The samples of the last second, each within `slack` of the levels scaled by gain.
::testing::AssertionResult LastSecondAt(const std::string& recording, double gain, double slack) {
    if (recording.size() < SecondBytes)
        return ::testing::AssertionFailure() << "under a second recorded";
    for (std::size_t at = recording.size() - SecondBytes; at + 4 <= recording.size(); at += 4) {
        std::int16_t left = 0, right = 0;
        std::memcpy(&left, &recording[at], 2);
        std::memcpy(&right, &recording[at + 2], 2);
        if (std::abs(left - Left * gain) > slack || std::abs(right - Right * gain) > slack)
            return ::testing::AssertionFailure() << "at byte " << at << ": " << left << " " << right
                                                 << ", not " << Left * gain << " " << Right * gain;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult LastSecondAt(const MonitorRecorder& recorder, double gain, int slack) {
    return LastSecondAt(recorder.Bytes(), gain, slack);
}

// Waits, recording, until the last second is at the gain; the server applies a change at once.
bool HeardAt(const MonitorRecorder& recorder, double gain, int slack) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (LastSecondAt(recorder, gain, slack))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string Pactl(const QStringList& args) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), args);
    pactl.waitForFinished(10000);
    return pactl.readAllStandardOutput().toStdString();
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
    folder.Write("level.wav", CanonicalWav(Level(44100)));
    MonitorRecorder recorder;
    QProcess player;
    player.setStandardInputFile(QProcess::nullDevice());
    player.start(QStringLiteral(SONREL_HEADLESS_BINARY),
                 {QStringLiteral("--volume"), QStringLiteral("50"),
                  QString::fromStdString(folder / "level.wav")});
    ASSERT_TRUE(player.waitForStarted());

    ASSERT_TRUE(HeardAt(recorder, 0.125, 1)) << LastSecondAt(recorder, 0.125, 1).message();
    std::optional<SinkInput> stream = SinkInputOf(player.processId());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->volume, "50%");

    Pactl({QStringLiteral("set-sink-input-volume"), QString::fromStdString(stream->index),
           QStringLiteral("25%")});
    EXPECT_TRUE(HeardAt(recorder, 0.015625, 1)) << LastSecondAt(recorder, 0.015625, 1).message();
    std::string told;
    for (int tries = 0; tries < 100 && told.find("Volume: 25%") == std::string::npos; ++tries) {
        player.waitForReadyRead(100);
        told += player.readAllStandardOutput().toStdString();
    }
    EXPECT_NE(told.find("Volume: 25%"), std::string::npos) << told;

    Pactl({QStringLiteral("set-sink-input-volume"), QString::fromStdString(stream->index),
           QStringLiteral("100%")});
    EXPECT_TRUE(HeardAt(recorder, 1.0, 0))
        << "the file's bytes again at full volume: " << LastSecondAt(recorder, 1.0, 0).message();
    player.terminate();
    EXPECT_TRUE(player.waitForFinished(5000));
    EXPECT_EQ(player.exitCode(), 0);
}

// A card has no volume of the player's own: the player scales its samples, dithered, before they
// leave. The device plays in real time into the sound server and keeps what it is given in a file.
TEST(Volume, AnAlsaDeviceGetsSamplesScaledByThePlayer) {
    TempFolder folder;
    folder.Write("level.wav", CanonicalWav(Level(44100)));
    const AlsaDevices devices(folder);
    QProcess player;
    player.setStandardInputFile(QProcess::nullDevice());
    player.start(QStringLiteral(SONREL_HEADLESS_BINARY),
                 {QStringLiteral("--volume"), QStringLiteral("50"), QStringLiteral("--output"),
                  QStringLiteral("alsa:sonrel_pulse"), QString::fromStdString(folder / "level.wav")});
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
