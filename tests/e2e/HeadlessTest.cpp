// The programs as a login or a service starts them, as processes playing through a private sound
// server: sonrel-headless and the window given files and --play are heard byte for byte on the
// null sink's monitor, also from a list and a region written with line feeds alone, SIGTERM
// silences the headless player at once and ends it with code 0, and a player started before its
// sound server plays once the server is up. Its status lines to a FIFO nobody reads are dropped,
// not waited for, and counted once the FIFO is read again; it tells a service manager that plays
// systemd's part when it is ready and, again and again, that it lives. On a terminal, driven
// through a shell with job control: the headless player in the background, stopped and continued,
// quit by Ctrl+\ and cut off by a closed pipe leaves the terminal's settings as it found them, and
// a key of the user's ends --play's wait for the sound server.
#include "tests/player/ReaderFixtures.h"
#include "tests/support/AlsaDevices.h"
#include "tests/support/HeardInOrder.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tones.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

// The programs this build made, or those of the build SONREL_E2E_PROGRAMS_FROM names (the arm64
// build's, started through binfmt_misc: under qemu-user a test cannot start a child program).
std::string ProgramPath(const char* built, const char* inAnotherBuild) {
    const char* from = std::getenv("SONREL_E2E_PROGRAMS_FROM");
    return from ? std::string(from) + "/" + inAnotherBuild : std::string(built);
}
std::string HeadlessBinary() {
    return ProgramPath(SONREL_HEADLESS_BINARY, "headless/sonrel-headless");
}
std::string WindowBinary() {
    return ProgramPath(SONREL_WINDOW_BINARY, "app/sonrel");
}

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
    Program(const std::string& binary, const std::vector<std::string>& args,
            const TempFolder& folder, const std::string& pulseServer = {}) {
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
        process_.start(QString::fromStdString(binary), list);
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
    bool EndedWithCode(int code) {
        return process_.waitForFinished(5000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == code;
    }
    bool EndedWithCodeZero() { return EndedWithCode(0); }
    bool Running() const { return process_.state() == QProcess::Running; }
    std::string Output() const { return ReadBytes(out_); }
    std::string Errors() const { return ReadBytes(err_); }
    // Waits until standard error holds the text; false after a while without it.
    bool SaysOnStandardError(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Errors().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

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

// The recording from start walked through the rounds, played on without a break.
InOrder RoundsHeard(const std::string& recording, std::size_t start, const std::string& round,
                    std::size_t quantumBytes = LostQuantumBytes()) {
    return WalkInOrder(recording, start, Rounds(round, recording.size() - start + round.size()),
                       quantumBytes);
}

// At least two rounds from start, played on without a break.
void ExpectTwoRounds(const std::string& recording, std::size_t start, const std::string& round) {
    const InOrder heard = RoundsHeard(recording, start, round);
    EXPECT_GE(heard.matched, 2 * round.size()) << "the rounds differ at byte " << heard.matched;
    PrintLosses(heard);
}

TEST(Headless, PlaysEveryKindOfFileRoundAndRoundExactlyAndSigtermSilencesIt) {
    TempFolder folder;
    const Files files(folder);
    MonitorRecorder recorder;
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), files.args.begin(), files.args.end());
    Program player(HeadlessBinary(), args, folder);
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
    const InOrder heard = RoundsHeard(recording, start, files.round);
    EXPECT_GE(heard.matched, 2 * files.round.size())
        << "the rounds differ at byte " << heard.matched;
    PrintLosses(heard);
    const std::size_t soundEnd = heard.end;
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
    Program player(HeadlessBinary(), {"--play", list}, folder);
    ASSERT_TRUE(player.Started());

    const std::size_t start = WaitForRounds(recorder, round, 2);
    ASSERT_NE(start, std::string::npos)
        << "two rounds never reached the monitor; stderr: " << player.Errors();
    ExpectTwoRounds(recorder.Bytes(), start, round);
    player.Signal(SIGTERM);
    EXPECT_TRUE(player.EndedWithCodeZero());
    EXPECT_NE(player.Output().find("3/3  100000 bytes (0.6 s)  " + folder / "cut.reg"),
              std::string::npos)
        << player.Output();
}

// How many times text stands in output.
std::size_t Occurrences(const std::string& output, const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos;
         at = output.find(text, at + 1))
        ++count;
    return count;
}

// A damaged or crafted file of a million empty chunks before its data, and an empty file named as
// a WAV, in a list beside a canonical file: each is named once and passed over, and the canonical
// file plays round and round exactly, however often the reader comes round to them.
TEST(Headless, FilesThatCannotBePlayedAreNamedOnceAndTheRotationGoesOnExactly) {
    TempFolder folder;
    const std::string a = NonZeroSamples(100004, 8);
    folder.Write("a.wav", CanonicalWav(a));
    folder.Write("crafted.wav", Riff(FormatChunk() + EmptyChunks(1'000'000) +
                                     Chunk("data", NonZeroSamples(40000, 9))));
    folder.Write("empty.wav", "");
    const std::string list = folder.Write("list.lst", "crafted.wav\r\na.wav\r\nempty.wav\r\n");
    MonitorRecorder recorder;
    Program player(HeadlessBinary(), {"--play", list}, folder);
    ASSERT_TRUE(player.Started());

    constexpr int Rounds = 12; // about seven seconds: the reader passes the bad files every fill
    const std::size_t start = WaitForRounds(recorder, a, Rounds);
    ASSERT_NE(start, std::string::npos)
        << "the rounds never reached the monitor; stderr: " << player.Errors();
    const InOrder heard = RoundsHeard(recorder.Bytes(), start, a);
    EXPECT_GE(heard.matched, Rounds * a.size()) << "the rounds differ at byte " << heard.matched;
    PrintLosses(heard);
    player.Signal(SIGTERM);
    EXPECT_TRUE(player.EndedWithCodeZero());
    const std::string errors = player.Errors();
    EXPECT_EQ(Occurrences(errors, "sonrel: cannot play " + folder / "crafted.wav" +
                                      ": too many chunks before the sample data\n"),
              1u)
        << errors;
    EXPECT_EQ(
        Occurrences(errors, "sonrel: cannot play " + folder / "empty.wav" + ": not a WAV file\n"),
        1u)
        << errors;
    EXPECT_EQ(Occurrences(errors, "sonrel:"), 2u) << errors;
}

// The first bytes of the rounds as the player reads them, block by block, from the first entry on.
std::string ReadRounds(const std::vector<std::string>& entries, std::size_t bytes) {
    const VectorPlaylist playlist(entries);
    auto state = std::make_unique<PlaybackState>(playlist); // a whole block: not on the stack
    state->OpenEntry(0, EntryRule::Play);
    std::string rounds;
    while (rounds.size() < bytes) {
        state->FillBuffer(0);
        rounds += BufferBytes(*state);
    }
    rounds.resize(bytes);
    return rounds;
}

// A canonical file, a 48 kHz file, a 24-bit file and a region over a 96 kHz file, heard as the
// player reads them: the canonical bytes come back exactly one round's length apart, and between
// them each converted entry is its tone, at its pitch and level with no noise, for as long as its
// frames last at 44,100 Hz.
TEST(Headless, ConvertedFilesPlayRoundAndRoundForTheirLengthsWithoutNoise) {
    TempFolder folder;
    const std::string a = NonZeroSamples(100004, 5);
    folder.Write("a.wav", CanonicalWav(a));
    constexpr double Hertz = 1000;
    WriteTone(folder / "b.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 36000, 0.5, Hertz});
    WriteTone(folder / "c.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1, 30000, 0.5, Hertz});
    WriteTone(folder / "d.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, 192000, 0.5, Hertz});
    // One second from half a second in, in the file's own 6-byte frames.
    folder.Write("r.reg", "d.wav\r\n288000\r\n576000\r\n");
    const std::size_t lengths[] = {a.size(), 33075 * 4, 30000 * 4, 44100 * 4};
    std::size_t round = 0;
    for (std::size_t length : lengths)
        round += length;
    const std::vector<std::string> entries = {folder / "a.wav", folder / "b.wav", folder / "c.wav",
                                              folder / "r.reg"};
    MonitorRecorder recorder;
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), entries.begin(), entries.end());
    Program player(HeadlessBinary(), args, folder);
    ASSERT_TRUE(player.Started());

    std::size_t start = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string recording;
    while (std::chrono::steady_clock::now() < deadline) {
        recording = recorder.Bytes();
        start = recording.find(a.substr(0, HeadBytes));
        if (start != std::string::npos && recording.size() >= start + 2 * round + a.size())
            break;
        std::this_thread::sleep_for(20ms);
    }
    player.Signal(SIGTERM);
    EXPECT_TRUE(player.EndedWithCodeZero());
    ASSERT_NE(start, std::string::npos) << "stderr: " << player.Errors();
    ASSERT_GE(recording.size(), start + 2 * round + a.size()) << "stderr: " << player.Errors();

    // A converted entry gives the same bytes every round: the rounds as the player reads them.
    const std::string rounds = ReadRounds(entries, 2 * round + a.size());
    const InOrder heard = WalkInOrder(recording, start, rounds);
    EXPECT_TRUE(heard.Whole()) << "the rounds differ at byte " << heard.matched;
    PrintLosses(heard);
    for (std::size_t pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("round " + std::to_string(pass + 1));
        std::size_t at = pass * round;
        EXPECT_EQ(rounds.compare(at, a.size(), a), 0);
        for (std::size_t entry = 1; entry < 4; ++entry) {
            at += lengths[entry - 1];
            const std::vector<double> left = Channel(rounds.substr(at, lengths[entry]), 0);
            const std::size_t edge = left.size() / 10;
            const std::vector<double> middle(left.begin() + static_cast<std::ptrdiff_t>(edge),
                                             left.end() - static_cast<std::ptrdiff_t>(edge));
            EXPECT_NEAR(Frequency(middle), Hertz, 0.5) << "entry " << entry + 1;
            EXPECT_NEAR(Peak(left), 0.5, 0.005) << "entry " << entry + 1;
            EXPECT_GT(ToneShare(middle, Hertz), 0.9999) << "entry " << entry + 1;
        }
    }
    EXPECT_EQ(rounds.compare(2 * round, a.size(), a), 0) << "the third round starts elsewhere";
    const std::string output = player.Output();
    EXPECT_NE(output.find("2/4  132300 bytes (0.8 s)  48000 Hz 16-bit stereo  " + folder / "b.wav"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("4/4  176400 bytes (1.0 s)  96000 Hz 24-bit stereo  " + folder / "r.reg"),
              std::string::npos)
        << output;
    EXPECT_EQ(player.Errors().find("sonrel:"), std::string::npos) << player.Errors();
}

TEST(Headless, StartedBeforeItsSoundServerPlaysOnceTheServerIsUp) {
    TempFolder folder;
    const Files files(folder);
    PrivateServer server;
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), files.args.begin(), files.args.end());
    Program player(HeadlessBinary(), args, folder, server.Address());
    ASSERT_TRUE(player.Started());
    EXPECT_TRUE(player.SaysOnStandardError("sonrel: waiting for the sound server ("))
        << player.Errors();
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
            ExpectTwoRounds(recorder.Bytes(), start, files.round);
        }
        player.Signal(SIGTERM);
        EXPECT_TRUE(player.EndedWithCodeZero());
    }
    server.Stop();
    EXPECT_NE(player.Output().find("1/4  "), std::string::npos) << player.Output();
}

// As on a board whose sound card appears after the service has started: the device (here one that
// plays through a sound server not yet up) cannot be opened at first, and is played once it can.
TEST(Headless, StartedBeforeItsAlsaDeviceIsThereItPlaysOnceTheDeviceIs) {
    TempFolder folder;
    const Files files(folder);
    const AlsaDevices devices(folder);
    PrivateServer server;
    std::vector<std::string> args = {"--play", "--output", "alsa:sonrel_pulse"};
    args.insert(args.end(), files.args.begin(), files.args.end());
    Program player(HeadlessBinary(), args, folder, server.Address());
    ASSERT_TRUE(player.Started());
    EXPECT_TRUE(player.SaysOnStandardError("sonrel: waiting for the ALSA device sonrel_pulse ("))
        << player.Errors();
    std::this_thread::sleep_for(2s); // the player tries the missing device a few times

    ASSERT_TRUE(server.Start());
    {
        const ScopedPulseServer pointed(server.Address());
        MonitorRecorder recorder;
        const std::size_t start = WaitForRounds(recorder, files.round, 2);
        EXPECT_NE(start, std::string::npos)
            << "no two rounds once the device was there; stderr: " << player.Errors();
        if (start != std::string::npos) {
            ExpectTwoRounds(recorder.Bytes(), start, files.round);
        }
        player.Signal(SIGTERM);
        EXPECT_TRUE(player.EndedWithCodeZero());
    }
    server.Stop();
    EXPECT_TRUE(player.Output().starts_with("Output: ALSA device sonrel_pulse\n"))
        << player.Output();
}

// One request to the remote on loopback, answered or not within a generous bound; the answer.
std::string AskRemote(int port, const std::string& path) {
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval bound{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string ask = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
        if (::send(connection, ask.data(), ask.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(ask.size())) {
            char chunk[4096];
            for (ssize_t got; (got = ::recv(connection, chunk, sizeof chunk, 0)) > 0;)
                answer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(connection);
    return answer;
}

// Reads what the FIFO holds until a line holds `text`, or 20 s have passed; all it read.
std::string ReadUntil(int fifo, const std::string& text) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (bytes.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fifo, POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(fifo, chunk, sizeof chunk);
        if (got > 0)
            bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

// True once the FIFO (of one page) holds more than the next line of the test below fits beside.
bool WaitUntilFull(int fifo) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int held = 0;
    while ((::ioctl(fifo, FIONREAD, &held), held) < 4096 - 1024) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Standard output to a FIFO that nobody reads, as a log collector that stalled or a `| less` left
// open: the status lines that do not fit are dropped, the sound stays exact, the remote answers,
// and once the FIFO is read again one line says how many were dropped.
TEST(Headless, PlaysOnExactlyWhileNobodyReadsItsLinesAndCountsWhatItDropped) {
    TempFolder folder;
    // Entries of about a third of a second, each of another length, so the line changes each
    // second; long folder names, so that few lines fill the FIFO.
    std::string deep = folder / std::string(200, 'd');
    for (int level = 0; level < 3; ++level)
        deep += "/" + std::string(200, static_cast<char>('e' + level));
    std::filesystem::create_directories(deep);
    std::vector<std::string> args = {"--play", "--remote", "127.0.0.1:0"};
    std::string round;
    for (std::uint32_t entry = 0; entry < 7; ++entry) {
        const std::string samples = Samples(52000 + 4000 * entry, 10 + entry);
        const std::string path = deep + "/" + std::to_string(entry) + ".wav";
        std::ofstream(path, std::ios::binary) << CanonicalWav(samples);
        args.push_back(path);
        round += samples;
    }
    ASSERT_EQ(::mkfifo((folder / "stdout").c_str(), 0600), 0);
    const int fifo = ::open((folder / "stdout").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_GT(::fcntl(fifo, F_SETPIPE_SZ, 4096), 0);
    MonitorRecorder recorder;
    Program player(HeadlessBinary(), args, folder);
    ASSERT_TRUE(player.Started());

    const std::string head = ReadUntil(fifo, "/\n");
    const std::size_t url = head.find("Remote: http://127.0.0.1:");
    ASSERT_NE(url, std::string::npos) << head << player.Errors();
    const int port = std::atoi(head.c_str() + url + std::strlen("Remote: http://127.0.0.1:"));
    const std::size_t start = WaitForRounds(recorder, round, 1);
    ASSERT_NE(start, std::string::npos) << "stderr: " << player.Errors();
    ASSERT_TRUE(WaitUntilFull(fifo)) << "the lines never filled the FIFO";
    // Three rounds, about six lines that cannot fit, with the FIFO full.
    ASSERT_TRUE(recorder.WaitForSize(recorder.Size() + 3 * round.size(), 20s));
    EXPECT_EQ(AskRemote(port, "/api/status").substr(0, 12), "HTTP/1.1 200");

    const std::string drained = ReadUntil(fifo, " dropped while nothing read them\n");
    // Full again, as it was when a stop signal did nothing.
    EXPECT_TRUE(WaitUntilFull(fifo));
    const std::size_t heardThrough = recorder.Size();
    player.Signal(SIGTERM);
    EXPECT_TRUE(player.EndedWithCodeZero());
    ::close(fifo);
    EXPECT_NE(drained.find(" lines dropped while nothing read them\n"), std::string::npos)
        << drained;
    const InOrder heard = RoundsHeard(recorder.Bytes(), start, round);
    EXPECT_GE(heard.end, heardThrough) << "the rounds differ at byte " << heard.matched;
    PrintLosses(heard);
    EXPECT_EQ(player.Errors().find("sonrel:"), std::string::npos) << player.Errors();
}

// Started as systemd starts a Type=notify service with a watchdog: READY=1 once, when it plays or
// waits for its sound server, and WATCHDOG=1 again and again while it plays.
TEST(Headless, TellsItsServiceManagerWhenItIsReadyAndThatItLivesOn) {
    TempFolder folder;
    const Files files(folder);
    PrivateServer notStarted;
    for (const bool serverUp : {true, false}) {
        SCOPED_TRACE(serverUp ? "playing" : "waiting for the sound server");
        const NotifySocket manager;
        ASSERT_TRUE(manager.Bound());
        const ScopedManagerEnvironment environment(manager.Name(), "200000", "");
        MonitorRecorder recorder;
        std::vector<std::string> args = {"--play"};
        args.insert(args.end(), files.args.begin(), files.args.end());
        Program player(HeadlessBinary(), args, folder, serverUp ? "" : notStarted.Address());
        ASSERT_TRUE(player.Started());

        ASSERT_EQ(manager.Receive(20000), "READY=1") << player.Errors();
        if (serverUp)
            EXPECT_NE(WaitForRounds(recorder, files.round, 1), std::string::npos);
        else
            EXPECT_NE(player.Errors().find("sonrel: waiting for the sound server"),
                      std::string::npos)
                << player.Errors();
        int pings = 0, others = 0;
        while (pings < 10) {
            const std::optional<std::string> datagram = manager.Receive(20000);
            ASSERT_TRUE(datagram) << "the pings stopped after " << pings;
            ++(*datagram == "WATCHDOG=1" ? pings : others);
        }
        EXPECT_EQ(others, 0) << "READY=1 once, and nothing but pings after it";
        player.Signal(SIGTERM);
        EXPECT_TRUE(player.EndedWithCodeZero());
    }
}

// A device name with a typo would wait for ever: a name no configuration defines ends the player
// at start, naming the devices there are; a card's device waits for the card, which may come late.
TEST(Headless, AnAlsaDeviceNoConfigurationDefinesEndsItAtStartWhileALateCardIsAwaited) {
    TempFolder folder;
    const Files files(folder);
    const AlsaDevices devices(folder);
    for (const std::string device : {"sonrel_nosuch", "sonrel_nosuch:CARD=0"}) {
        std::vector<std::string> args = {"--play", "--output", "alsa:" + device};
        args.insert(args.end(), files.args.begin(), files.args.end());
        Program player(HeadlessBinary(), args, folder);
        ASSERT_TRUE(player.Started());
        EXPECT_TRUE(player.EndedWithCode(2)) << device;
        const std::string errors = player.Errors();
        const std::string said = "sonrel: bad --output 'alsa:" + device +
                                 "': ALSA knows no device sonrel_nosuch; it has ";
        EXPECT_TRUE(errors.starts_with(said)) << errors;
        const std::string line = errors.substr(0, errors.find('\n'));
        for (const char* known : {"sonrel_null", "sonrel_pulse", "null"})
            EXPECT_NE(line.find(known), std::string::npos) << known << " in: " << line;
        EXPECT_EQ(player.Output(), "");
    }
    for (const std::string device : {"hw:CARD=sonrel_late", "plughw:7"}) {
        std::vector<std::string> args = {"--play", "--output", "alsa:" + device};
        args.insert(args.end(), files.args.begin(), files.args.end());
        Program player(HeadlessBinary(), args, folder);
        ASSERT_TRUE(player.Started());
        EXPECT_TRUE(player.SaysOnStandardError("sonrel: waiting for the ALSA device " + device +
                                               " (Cannot open the sound device: " + device + ": "))
            << player.Errors();
        EXPECT_TRUE(player.Running()) << device;
        player.Signal(SIGTERM);
        EXPECT_TRUE(player.EndedWithCodeZero()) << device;
    }
}

// As on a box with no sound server: the player opens an ALSA device (here one that keeps what it
// is given in a file and plays it on the test server, so it can be heard without a sound card).
TEST(Headless, PlaysToAnAlsaDeviceRoundAndRoundExactly) {
    TempFolder folder;
    const Files files(folder);
    const AlsaDevices devices(folder);
    MonitorRecorder recorder;
    std::vector<std::string> args = {"--output", "alsa:sonrel_pulse"};
    args.insert(args.end(), files.args.begin(), files.args.end());
    Program player(HeadlessBinary(), args, folder);
    ASSERT_TRUE(player.Started());

    const std::size_t start = WaitForRounds(recorder, files.round, 2);
    ASSERT_NE(start, std::string::npos)
        << "two rounds never reached the monitor; stderr: " << player.Errors();
    player.Signal(SIGTERM);
    EXPECT_TRUE(player.EndedWithCodeZero());
    const std::string recording = recorder.Bytes();
    ExpectTwoRounds(recording, start, files.round);
    // The device was given the rounds from the first byte on, and nothing else.
    const std::string given = ReadBytes(devices.PulseFile());
    EXPECT_GE(given.size(), 2 * files.round.size());
    EXPECT_EQ(RoundsHeard(given, 0, files.round, 0).end, given.size()) << "the device's own bytes";
    EXPECT_TRUE(player.Output().starts_with("Output: ALSA device sonrel_pulse\n"))
        << player.Output();
    EXPECT_NE(player.Output().find("\n1/4  100004 bytes"), std::string::npos) << player.Output();
    EXPECT_EQ(player.Errors(), "");
}

// An interactive shell with job control on a pseudo-terminal of its own, in a folder. dash by
// default, since it leaves the terminal's settings to the programs it runs, so what they leave is
// what is seen; bash, unlike dash, brings a running job to the foreground without a SIGCONT.
class Terminal {
public:
    explicit Terminal(const std::string& folder, const std::string& shell = "dash") {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (::chdir(folder.c_str()) == 0) {
                ::setenv("PS1", Prompt, 1);
                ::unsetenv("ENV");
                if (shell == "bash")
                    ::execlp("bash", "bash", "--norc", "--noprofile", "-i",
                             static_cast<char*>(nullptr));
                else
                    ::execlp(shell.c_str(), shell.c_str(), "-i", static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            KillSession();
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Started() const { return pid_ > 0; }

    void Type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Types a command line and waits until the shell has run it and asks for the next.
    bool Run(const std::string& command) {
        const std::string mark = "done" + std::to_string(++commands_);
        // Quoted apart, so that the echo of the line typed does not hold the mark.
        const char* then = command.back() == '&' ? " " : "; ";
        Type(command + then + "echo '" + mark.substr(0, 2) + "''" + mark.substr(2) + "'\n");
        return WaitFor(mark + "\r\n") && WaitFor(Prompt);
    }

    // Waits until the screen shows text after what earlier waits consumed.
    bool WaitFor(const std::string& text) {
        return Until([&] {
            const std::size_t at = screen_.find(text, seen_);
            if (at == std::string::npos)
                return false;
            seen_ = at + text.size();
            return true;
        });
    }

    // Waits until a job in the terminal's foreground has taken the keys: they are no longer
    // echoed, and not by the shell's line editor either, which reads with echo off too.
    bool WaitForKeysTaken() {
        return Until([&] {
            termios settings{};
            const pid_t foreground = ::tcgetpgrp(master_);
            return foreground > 0 && foreground != pid_ && ::tcgetattr(master_, &settings) == 0 &&
                   (settings.c_lflag & ECHO) == 0;
        });
    }

    const std::string& Screen() const { return screen_; }

    static constexpr char Prompt[] = "$ ";

private:
    // The shell and every job it started, a player left in the background by a failed test too.
    void KillSession() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            if (pid <= 0)
                continue;
            std::ifstream file(entry.path() / "stat");
            const std::string stat((std::istreambuf_iterator<char>(file)), {});
            const std::size_t end = stat.rfind(')');
            int parent = 0, group = 0, session = 0;
            if (end != std::string::npos &&
                std::sscanf(stat.c_str() + end + 1, " %*c %d %d %d", &parent, &group, &session) ==
                    3 &&
                session == pid_)
                ::kill(pid, SIGKILL);
        }
    }

    template <typename Condition> bool Until(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd readable{master_, POLLIN, 0};
            if (::poll(&readable, 1, 20) == 1) {
                char bytes[4096];
                const ssize_t got = ::read(master_, bytes, sizeof bytes);
                if (got > 0)
                    screen_.append(bytes, static_cast<std::size_t>(got));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int commands_ = 0;
    std::string screen_;
    std::size_t seen_ = 0;
};

// Waits until the recording holds these bytes in order where they first begin after `from`;
// returns where, or npos.
std::size_t WaitForSound(const MonitorRecorder& recorder, const std::string& bytes,
                         std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const InOrder heard = FindInOrder(recorder.Bytes(), bytes, from);
        if (heard.Whole()) {
            PrintLosses(heard);
            return heard.start;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::string::npos;
}

class HeadlessOnATerminal : public ::testing::Test {
protected:
    explicit HeadlessOnATerminal(const std::string& shell = "dash")
        : terminal(folder.Path(), shell) {}

    void SetUp() override {
        ASSERT_TRUE(terminal.Started());
        ASSERT_TRUE(terminal.WaitFor(Terminal::Prompt));
        ASSERT_TRUE(terminal.Run("stty -a > before"));
    }

    // What stty said at a point, against what it said before the player started.
    void ExpectSettingsAsBefore(const std::string& when) {
        ASSERT_TRUE(terminal.Run("stty -a > " + when)) << when << ": " << terminal.Screen();
        EXPECT_EQ(ReadBytes(folder / when), ReadBytes(folder / "before")) << when;
    }

    std::string Player() const { return HeadlessBinary(); }

    TempFolder folder;
    MonitorRecorder recorder;
    Terminal terminal;
};

// The job-control shells a user meets, each bringing a job to the foreground its own way.
class HeadlessOnEachShell : public HeadlessOnATerminal,
                            public ::testing::WithParamInterface<const char*> {
protected:
    HeadlessOnEachShell() : HeadlessOnATerminal(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Shells, HeadlessOnEachShell, ::testing::Values("dash", "bash"));

TEST_P(HeadlessOnEachShell, PlaysInTheBackgroundAndTakesTheKeysOnlyInTheForeground) {
    const std::string sound = NonZeroSamples(30 * BufferSize, 5);
    folder.Write("a.wav", CanonicalWav(sound));
    ASSERT_TRUE(terminal.Run(Player() + " --play a.wav > out 2> err &"));
    EXPECT_NE(WaitForSound(recorder, sound.substr(0, 64)), std::string::npos)
        << "nothing heard from the player in the background; " << terminal.Screen();
    ExpectSettingsAsBefore("background");

    terminal.Type("fg\n");
    ASSERT_TRUE(terminal.WaitForKeysTaken()) << "no keys taken in the foreground";
    terminal.Type("\x1a"); // Ctrl+Z
    ASSERT_TRUE(terminal.WaitFor("Stopped") && terminal.WaitFor(Terminal::Prompt));
    ExpectSettingsAsBefore("stopped");

    terminal.Type("fg\n");
    ASSERT_TRUE(terminal.WaitForKeysTaken()) << "no keys taken again once continued";
    terminal.Type(" "); // Stop
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadBytes(folder / "out").find("stopped") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(ReadBytes(folder / "out").find("stopped"), std::string::npos)
        << "space was not taken";
    terminal.Type("q");
    ASSERT_TRUE(terminal.WaitFor(Terminal::Prompt)) << terminal.Screen();
    ASSERT_TRUE(terminal.Run("echo exit $?"));
    EXPECT_NE(terminal.Screen().find("exit 0"), std::string::npos) << terminal.Screen();
    ExpectSettingsAsBefore("after");
}

TEST_F(HeadlessOnATerminal, CtrlBackslashEndsItWithTheTerminalAsItWas) {
    folder.Write("a.wav", CanonicalWav(NonZeroSamples(30 * BufferSize, 6)));
    terminal.Type(Player() + " a.wav > out\n");
    ASSERT_TRUE(terminal.WaitForKeysTaken()) << "no keys taken";
    terminal.Type("\x1c"); // Ctrl+Backslash
    ASSERT_TRUE(terminal.WaitFor(Terminal::Prompt)) << terminal.Screen();
    ASSERT_TRUE(terminal.Run("echo exit $?"));
    EXPECT_NE(terminal.Screen().find("exit 0"), std::string::npos) << terminal.Screen();
    ExpectSettingsAsBefore("after");
}

TEST_F(HeadlessOnATerminal, PlaysOnWhenTheReaderOfItsLinesHasGone) {
    // A round of 1.3 s, so that the entry being read at a block's end changes, and with it the
    // line.
    const std::string a = NonZeroSamples(BufferSize / 5 * 3, 7);
    const std::string b = NonZeroSamples(BufferSize / 10 * 7, 8);
    folder.Write("a.wav", CanonicalWav(a));
    folder.Write("b.wav", CanonicalWav(b));
    terminal.Type(Player() +
                  " a.wav b.wav | head -2\n"); // the output's line, then the first entry's
    ASSERT_TRUE(terminal.WaitFor("/2  ")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitForKeysTaken()) << "no keys taken";
    // A line may change once a second; these rounds come after several were refused.
    const std::size_t first = WaitForSound(recorder, a + b);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(WaitForSound(recorder, a + b, first + 5 * BufferSize), std::string::npos)
        << "the sound ended with the pipe";
    terminal.Type("q");
    ASSERT_TRUE(terminal.WaitFor(Terminal::Prompt)) << terminal.Screen();
    ExpectSettingsAsBefore("after");
}

TEST_F(HeadlessOnATerminal, AKeyOfTheUsersEndsTheWaitOfPlay) {
    const std::string sound = NonZeroSamples(30 * BufferSize, 9);
    folder.Write("a.wav", CanonicalWav(sound));
    PrivateServer server;
    terminal.Type("PULSE_SERVER=" + server.Address() + " " + Player() + " --play a.wav > out\n");
    ASSERT_TRUE(terminal.WaitFor("waiting for the sound server")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitForKeysTaken()) << "no keys taken";
    terminal.Type(" "); // Play, which fails while the server is down
    ASSERT_TRUE(terminal.WaitFor("Cannot open the sound device")) << terminal.Screen();

    ASSERT_TRUE(server.Start());
    {
        const ScopedPulseServer pointed(server.Address());
        MonitorRecorder heard;
        // --play would have tried again three times by now; the playback is the user's.
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(ReadBytes(folder / "out"), "Output: the sound server\n")
            << "playback started by itself";
        terminal.Type(" ");
        EXPECT_NE(WaitForSound(heard, sound.substr(0, 64)), std::string::npos)
            << "the user's Play was not heard";
        terminal.Type("q");
        ASSERT_TRUE(terminal.WaitFor(Terminal::Prompt)) << terminal.Screen();
    }
    server.Stop();
}

TEST(WindowFromTheCommandLine, PlaysTheFilesItIsGivenWithPlayExactly) {
    TempFolder folder;
    const Files files(folder);
    MonitorRecorder recorder;
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), files.args.begin(), files.args.end());
    Program window(WindowBinary(), args, folder);
    ASSERT_TRUE(window.Started());

    const std::size_t start = WaitForRounds(recorder, files.round, 2);
    ASSERT_NE(start, std::string::npos)
        << "two rounds never reached the monitor; stderr: " << window.Errors();
    const std::string recording = recorder.Bytes();
    EXPECT_TRUE(std::all_of(recording.begin(),
                            recording.begin() + static_cast<std::ptrdiff_t>(start),
                            [](char c) { return c == '\0'; }))
        << "no click: only silence before the first entry";
    const InOrder heard = RoundsHeard(recording, start, files.round);
    EXPECT_EQ(heard.end, recording.size())
        << "every byte since the start is the rounds; they differ at byte " << heard.matched;
    PrintLosses(heard);
}

} // namespace
} // namespace sonrel::test
