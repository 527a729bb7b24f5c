// The programs as a login or a service starts them, as processes playing through a private sound
// server: sonrel-headless and the window given files and --play are heard byte for byte on the
// null sink's monitor, also from a list and a region written with line feeds alone, SIGTERM
// silences the headless player at once and ends it with code 0, and a player started before its
// sound server plays once the server is up.
#include "tests/player/ReaderFixtures.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t StopLatencyBytes = 8820;   // 50 ms of sound
constexpr std::size_t SilenceAfterBytes = 26460; // 150 ms watched after the sound ends

// Four entries of each kind the command line takes: a round is a + b + the region of c + d.
struct Files {
    explicit Files(const TempFolder& folder) {
        const std::string a = Samples(100004, 1), b = Samples(250000, 2);
        const std::string c = Samples(400000, 3), d = Samples(60000, 4);
        folder.Write("a.wav", CanonicalWav(a));
        folder.Write("b.wav", CanonicalWav(b));
        folder.Write("c.wav", CanonicalWav(c));
        folder.Write("r.reg", "c.wav\r\n100000\r\n200000\r\n");
        std::filesystem::create_directories(folder / "lists");
        folder.Write("lists/d.wav", CanonicalWav(d));
        folder.Write("lists/l.lst", "d.wav\r\n");
        args = {folder / "a.wav", folder / "b.wav", folder / "r.reg", folder / "lists/l.lst"};
        round = a + b + c.substr(100000, 200000) + d;
    }
    std::vector<std::string> args;
    std::string round;
};

class Program {
public:
    Program(const char* binary, const std::vector<std::string>& args, const TempFolder& folder,
            const std::string& pulseServer = {}) {
        QStringList list;
        for (const std::string& arg : args)
            list << QString::fromStdString(arg);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!pulseServer.empty())
            environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(pulseServer));
        process_.setProcessEnvironment(environment);
        process_.setStandardInputFile(QProcess::nullDevice());
        out_ = folder / "stdout", err_ = folder / "stderr";
        process_.setStandardOutputFile(QString::fromStdString(out_));
        process_.setStandardErrorFile(QString::fromStdString(err_));
        process_.start(QString::fromUtf8(binary), list);
        started_ = process_.waitForStarted();
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    bool Started() const { return started_; }
    void Signal(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
    bool EndedWithCodeZero() {
        return process_.waitForFinished(5000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    std::string Output() const { return ReadBytes(out_); }
    std::string Errors() const { return ReadBytes(err_); }

private:
    QProcess process_;
    std::string out_, err_;
    bool started_ = false;
};

// Waits until the recording holds `rounds` rounds after the first start of the round; returns
// where that start is, or npos.
std::size_t WaitForRounds(const MonitorRecorder& recorder, const std::string& round, int rounds) {
    const std::string head = round.substr(0, 64);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string bytes = recorder.Bytes();
        const std::size_t start = bytes.find(head);
        if (start != std::string::npos && bytes.size() >= start + rounds * round.size())
            return start;
        std::this_thread::sleep_for(20ms);
    }
    return std::string::npos;
}

// How many bytes of the recording from start are the rounds, played on without a break.
std::size_t RoundsMatched(const std::string& recording, std::size_t start,
                          const std::string& round) {
    std::string rounds;
    while (rounds.size() < recording.size() - start)
        rounds += round;
    const auto cut = std::mismatch(recording.begin() + static_cast<std::ptrdiff_t>(start),
                                   recording.end(), rounds.begin());
    return static_cast<std::size_t>(cut.first - recording.begin()) - start;
}

TEST(Headless, PlaysEveryKindOfFileRoundAndRoundExactlyAndSigtermSilencesIt) {
    TempFolder folder;
    const Files files(folder);
    MonitorRecorder recorder;
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), files.args.begin(), files.args.end());
    Program player(SONREL_HEADLESS_BINARY, args, folder);
    ASSERT_TRUE(player.Started());

    const std::size_t start = WaitForRounds(recorder, files.round, 2);
    ASSERT_NE(start, std::string::npos)
        << "two rounds never reached the monitor; stderr: " << player.Errors();
    const std::size_t recordedAtSignal = recorder.Size();
    player.Signal(SIGTERM);
    EXPECT_TRUE(player.EndedWithCodeZero());
    ASSERT_TRUE(recorder.WaitForSize(recordedAtSignal + 4 * SilenceAfterBytes));

    const std::string recording = recorder.Bytes();
    EXPECT_TRUE(std::all_of(recording.begin(),
                            recording.begin() + static_cast<std::ptrdiff_t>(start),
                            [](char c) { return c == '\0'; }))
        << "only silence before the first entry";
    const std::size_t matched = RoundsMatched(recording, start, files.round);
    EXPECT_GE(matched, 2 * files.round.size()) << "the rounds differ at byte " << matched;
    const std::size_t soundEnd = start + matched;
    EXPECT_LE(soundEnd > recordedAtSignal ? soundEnd - recordedAtSignal : 0, StopLatencyBytes)
        << "sound went on after SIGTERM";
    EXPECT_TRUE(std::all_of(recording.begin() + static_cast<std::ptrdiff_t>(soundEnd),
                            recording.end(), [](char c) { return c == '\0'; }))
        << "something but silence after the sound was cut";

    const std::string output = player.Output();
    EXPECT_NE(output.find("1/4  100004 bytes (0.6 s)  " + folder / "a.wav"), std::string::npos)
        << output;
    EXPECT_NE(output.find("3/4  200000 bytes (1.1 s)  " + folder / "r.reg"), std::string::npos)
        << output;
    EXPECT_EQ(player.Errors().find("sonrel:"), std::string::npos) << player.Errors();
}

// Lists and regions as an editor, `ls > list.lst` or printf write them: a line feed alone.
TEST(Headless, PlaysAHandWrittenListWhoseLinesEndInLineFeedsAlone) {
    TempFolder folder;
    const std::string a = Samples(100000, 5), b = Samples(80000, 6), c = Samples(200000, 7);
    folder.Write("a.wav", CanonicalWav(a));
    folder.Write("b.wav", CanonicalWav(b));
    folder.Write("c.wav", CanonicalWav(c));
    folder.Write("cut.reg", "c.wav\n50000\n100000\n");
    const std::string list = folder.Write("list.lst", "a.wav\nb.wav\ncut.reg\n");
    const std::string round = a + b + c.substr(50000, 100000);
    MonitorRecorder recorder;
    Program player(SONREL_HEADLESS_BINARY, {"--play", list}, folder);
    ASSERT_TRUE(player.Started());

    const std::size_t start = WaitForRounds(recorder, round, 2);
    ASSERT_NE(start, std::string::npos)
        << "two rounds never reached the monitor; stderr: " << player.Errors();
    EXPECT_GE(RoundsMatched(recorder.Bytes(), start, round), 2 * round.size());
    player.Signal(SIGTERM);
    EXPECT_TRUE(player.EndedWithCodeZero());
    EXPECT_NE(player.Output().find("3/3  100000 bytes (0.6 s)  " + folder / "cut.reg"),
              std::string::npos)
        << player.Output();
}

TEST(Headless, StartedBeforeItsSoundServerPlaysOnceTheServerIsUp) {
    TempFolder folder;
    const Files files(folder);
    PrivateServer server;
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), files.args.begin(), files.args.end());
    Program player(SONREL_HEADLESS_BINARY, args, folder, server.Address());
    ASSERT_TRUE(player.Started());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string waiting = "sonrel: waiting for the sound server";
    while (player.Errors().find(waiting) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(player.Errors().find(waiting), std::string::npos) << player.Errors();
    EXPECT_NE(player.Errors().find(". Without a sound server, --output alsa plays to the sound "
                                   "card directly)\n"),
              std::string::npos)
        << player.Errors();
    EXPECT_EQ(player.Output(), "Output: the sound server\n")
        << "nothing is said to play before the server is up";

    ASSERT_TRUE(server.Start());
    {
        const ScopedPulseServer pointed(server.Address());
        MonitorRecorder recorder;
        const std::size_t start = WaitForRounds(recorder, files.round, 2);
        EXPECT_NE(start, std::string::npos) << "no two rounds from the server started later";
        if (start != std::string::npos) {
            EXPECT_GE(RoundsMatched(recorder.Bytes(), start, files.round), 2 * files.round.size());
        }
        player.Signal(SIGTERM);
        EXPECT_TRUE(player.EndedWithCodeZero());
    }
    server.Stop();
    EXPECT_NE(player.Output().find("1/4  "), std::string::npos) << player.Output();
}

TEST(WindowFromTheCommandLine, PlaysTheFilesItIsGivenWithPlayExactly) {
    TempFolder folder;
    const Files files(folder);
    MonitorRecorder recorder;
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), files.args.begin(), files.args.end());
    Program window(SONREL_WINDOW_BINARY, args, folder);
    ASSERT_TRUE(window.Started());

    const std::size_t start = WaitForRounds(recorder, files.round, 2);
    ASSERT_NE(start, std::string::npos)
        << "two rounds never reached the monitor; stderr: " << window.Errors();
    const std::string recording = recorder.Bytes();
    EXPECT_TRUE(std::all_of(recording.begin(),
                            recording.begin() + static_cast<std::ptrdiff_t>(start),
                            [](char c) { return c == '\0'; }))
        << "no click: only silence before the first entry";
    EXPECT_EQ(RoundsMatched(recording, start, files.round), recording.size() - start)
        << "every byte since the start is the rounds";
}

} // namespace
} // namespace sonrel::test
