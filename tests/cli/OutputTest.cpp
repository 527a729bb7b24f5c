// --output as a user types it: what each form names, what a bad one is told, and the sink that the
// programs then play through.
#include "cli/Output.h"

#include "cli/CommandLine.h"
#include "platform/sound/PulseSink.h"
#include "tests/support/Snapcast.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sstream>

namespace sonrel::test {
namespace {

using Kind = OutputChoice::Kind;

// Sets what "alsa" names and leaves the other fields at their defaults, as the parsed choice is
// expected to have them.
OutputChoice Alsa(const std::string& device) {
    OutputChoice output;
    output.kind = Kind::Alsa;
    output.alsaDevice = device;
    return output;
}
// Without bufferMs the expected choice says that no buffer was asked for, which differs from a
// buffer of some default length.
OutputChoice Pipe(const std::string& path, std::optional<std::uint32_t> bufferMs = {}) {
    OutputChoice output;
    output.kind = Kind::SnapcastPipe;
    output.pipePath = path;
    output.bufferMs = bufferMs;
    return output;
}
// Takes an IPv6 host without its brackets, as the parsed choice holds it.
OutputChoice Tcp(const std::string& host, std::uint16_t port,
                 std::optional<std::uint32_t> bufferMs = {}) {
    OutputChoice output;
    output.kind = Kind::SnapcastTcp;
    output.host = host;
    output.port = port;
    output.bufferMs = bufferMs;
    return output;
}

struct Good {
    const char* text;
    OutputChoice output;
    const char* described;
};

TEST(OutputChoice, EveryFormNamesItsOutput) {
    // The empty choice in the first row shows that pulse is the default. The ALSA name is all that
    // follows the first colon, so "alsa:hw:1" gives "hw:1". Ports 1 and 65535 are the ends of the
    // range, and the brackets of "[::1]" are dropped from the host but come back in the
    // description.
    const Good rows[] = {
        {"pulse", {}, "the sound server"},
        {"alsa", Alsa("default"), "ALSA device default"},
        {"alsa:hw:1", Alsa("hw:1"), "ALSA device hw:1"},
        {"alsa:plughw:CARD=Device,DEV=0", Alsa("plughw:CARD=Device,DEV=0"),
         "ALSA device plughw:CARD=Device,DEV=0"},
        {"snapcast:/tmp/snapfifo", Pipe("/tmp/snapfifo"), "Snapcast pipe /tmp/snapfifo"},
        {"snapcast:fifo", Pipe("fifo"), "Snapcast pipe fifo"},
        {"snapcast:/run/snap fifo?buffer=250", Pipe("/run/snap fifo", 250),
         "Snapcast pipe /run/snap fifo, buffer 250 ms"},
        {"snapcast:tcp://127.0.0.1:4953", Tcp("127.0.0.1", 4953),
         "Snapcast TCP source 127.0.0.1:4953"},
        {"snapcast:tcp://snap.local:1?buffer=1000", Tcp("snap.local", 1, 1000),
         "Snapcast TCP source snap.local:1, buffer 1000 ms"},
        {"snapcast:tcp://[::1]:65535", Tcp("::1", 65535), "Snapcast TCP source [::1]:65535"},
    };
    for (const Good& row : rows) {
        std::string problem;
        const std::optional<OutputChoice> output = ParseOutput(row.text, problem);
        // Ends the test at the first refused text, since the lines below read the value, which
        // would then not be there.
        ASSERT_TRUE(output) << row.text << ": " << problem;
        EXPECT_EQ(*output, row.output) << row.text;
        EXPECT_EQ(DescribeOutput(*output), row.described);
    }
}

struct Bad {
    const char* text;
    // May point into one of the test's strings, so those must be declared before the rows and stay
    // unchanged while the rows are used.
    const char* problem;
};

TEST(OutputChoice, ABadChoiceIsRefusedWithWhatIsWrong) {
    const std::string outputs =
        "the outputs are pulse, alsa[:PCM], snapcast:PATH and snapcast:tcp://HOST:PORT";
    const std::string noPort = "the port must be a number from 1 to 65535";
    const std::string noBuffer = "the buffer must be a whole number of milliseconds, more than 0";
    // Several rows sit just outside a limit: port 0 and 65536, buffer 0, and buffer 4294967296,
    // one more than 32 bits can hold. "Pulse" shows that the names are case-sensitive.
    const Bad rows[] = {
        {"", outputs.c_str()},
        {"Pulse", outputs.c_str()},
        {"pulse:sink", outputs.c_str()},
        {"jack", outputs.c_str()},
        {"alsa:", "give the ALSA device after 'alsa:' (default, hw:1, plughw:CARD=Device)"},
        {"snapcast:", "give the pipe's path or tcp://HOST:PORT after 'snapcast:'"},
        {"snapcast:?buffer=100", "give the pipe's path or tcp://HOST:PORT after 'snapcast:'"},
        {"snapcast:udp://h:1", "a Snapcast source is a pipe's path or tcp://HOST:PORT"},
        {"snapcast:/tmp/f?latency=5", "unknown setting 'latency=5' (there is buffer=MS)"},
        {"snapcast:/tmp/f?buffer=", noBuffer.c_str()},
        {"snapcast:/tmp/f?buffer=0", noBuffer.c_str()},
        {"snapcast:/tmp/f?buffer=-5", noBuffer.c_str()},
        {"snapcast:/tmp/f?buffer=12ms", noBuffer.c_str()},
        {"snapcast:/tmp/f?buffer=4294967296", noBuffer.c_str()},
        {"snapcast:tcp://host", "give the port after the host (tcp://HOST:PORT)"},
        {"snapcast:tcp://:4953", "give the host (tcp://HOST:PORT)"},
        {"snapcast:tcp://host:", noPort.c_str()},
        {"snapcast:tcp://host:0", noPort.c_str()},
        {"snapcast:tcp://host:65536", noPort.c_str()},
        {"snapcast:tcp://host:49x", noPort.c_str()},
        {"snapcast:tcp://::1:4953", "put an IPv6 address in brackets (tcp://[ADDRESS]:PORT)"},
        {"snapcast:tcp://[::1]4953", "give the address as [ADDRESS]:PORT"},
        {"snapcast:tcp://[::1:4953", "give the address as [ADDRESS]:PORT"},
    };
    for (const Bad& row : rows) {
        std::string problem;
        EXPECT_EQ(ParseOutput(row.text, problem), std::nullopt) << row.text;
        // Compares the characters, not the pointers, because one side is a std::string.
        EXPECT_EQ(problem, row.problem) << row.text;
    }
}

struct Line {
    std::optional<int> exitCode;
    CommandLine line;
    std::string errors;
};

// Reads the arguments with fresh streams and keeps the exit code, the choices and the error text;
// what goes to standard output is dropped.
Line Read(const std::vector<std::string>& args) {
    Line read;
    std::ostringstream out, err;
    read.exitCode = ReadCommandLine(args, read.line, out, err);
    read.errors = err.str();
    return read;
}

TEST(OutputOnTheCommandLine, TheLastOutputGivenCountsInEitherSpelling) {
    const Line plain = Read({"a.wav"});
    EXPECT_EQ(plain.exitCode, std::nullopt);
    EXPECT_EQ(plain.line.output, OutputChoice{});
    // The default choice equals an explicit pulse, so this flag is what tells the two apart.
    EXPECT_FALSE(plain.line.outputGiven);
    EXPECT_TRUE(plain.line.sink) << "the sound server, as always";

    // The later pulse must replace the Snapcast pipe completely, leaving no path behind in the
    // choice.
    const Line given = Read({"--output", "snapcast:/f", "--output=pulse", "a.wav"});
    EXPECT_EQ(given.exitCode, std::nullopt) << given.errors;
    EXPECT_EQ(given.line.output, OutputChoice{});
    EXPECT_TRUE(given.line.outputGiven);
    EXPECT_TRUE(given.line.sink);
    // Shows that the value after a separate "--output" is not also taken for a file.
    EXPECT_EQ(given.line.files, std::vector<std::string>{"a.wav"});
}

TEST(OutputOnTheCommandLine, AlsaPlaysThroughTheDeviceNamed) {
    const Line read = Read({"--output", "alsa:hw:CARD=sonrel_no_card"});
    EXPECT_EQ(read.exitCode, std::nullopt) << read.errors;
    ASSERT_TRUE(read.line.sink);
    // The limit is a point in time, not a duration, so it is reckoned from now.
    const SinkStatus status = read.line.sink()->Open(
        SinkFormat{2, 44100, 16}, WaveSink::Clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(status.code, SinkStatus::Code::OutputLost);
    // The reason begins with the device name without "alsa:"; what follows it is not compared.
    EXPECT_TRUE(status.reason.starts_with("hw:CARD=sonrel_no_card: ")) << status.reason;
}

TEST(OutputOnTheCommandLine, ABadOrMissingOrUnbuiltOutputIsAUsageError) {
    const struct {
        std::vector<std::string> args;
        // Holds the message alone; the usage is added where the two are compared.
        std::string line;
    } rows[] = {
        {{"a.wav", "--output"}, "sonrel: give the output after --output\n"},
        {{"--output", "alsa:", "a.wav"},
         "sonrel: bad --output 'alsa:': give the ALSA device after 'alsa:' (default, hw:1, "
         "plughw:CARD=Device)\n"},
        {{"--output=jack"},
         "sonrel: bad --output 'jack': the outputs are pulse, alsa[:PCM], snapcast:PATH and "
         "snapcast:tcp://HOST:PORT\n"},
    };
    for (const auto& row : rows) {
        const Line read = Read(row.args);
        EXPECT_EQ(read.exitCode, 2) << row.line;
        EXPECT_EQ(read.errors, row.line + UsageText());
    }
}

// Each reason names the server the sink looked for, so it shows which sink was made and where.
TEST(OutputOnTheCommandLine, ASnapcastOutputPlaysToThePipeOrPortItNames) {
    const TempFolder folder;
    // Must come before the pipe's command line is read, as "fifo" is meant relative to this
    // folder.
    const ScopedCurrentFolder inFolder(folder.Path());
    const Line pipe = Read({"--output", "snapcast:fifo?buffer=200", "a.wav"});
    const std::string port = std::to_string(FreeLoopbackPort());
    const Line tcp = Read({"--output", "snapcast:tcp://127.0.0.1:" + port, "a.wav"});
    ASSERT_EQ(pipe.exitCode, std::nullopt) << pipe.errors;
    ASSERT_EQ(tcp.exitCode, std::nullopt) << tcp.errors;
    // Moves away between reading and opening. A path still relative by then would be looked for in
    // "/" and the reason would name another place.
    const ScopedCurrentFolder elsewhere("/");
    // The limit is already now, so both failures have to show at the first try, without waiting
    // for a server to appear.
    const auto openFails = [](const WaveSinkFactory& factory) {
        const SinkStatus status = factory()->Open(SinkFormat{2, 44100, 16}, WaveSink::Clock::now());
        // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(status.code, SinkStatus::Code::OutputLost);
        return status.reason;
    };
    EXPECT_EQ(openFails(pipe.line.sink), folder / "fifo" + ": No such file or directory")
        << "a relative pipe is found from the folder the program started in";
    EXPECT_EQ(openFails(tcp.line.sink), "127.0.0.1:" + port + ": Connection refused");
}

// The tests run with PULSE_SERVER naming a socket that is not there.
TEST(OutputOnTheCommandLine, NoSoundServerSuggestsTheSoundCardOnlyWhenNoOutputWasGiven) {
    const auto openFails = [](const WaveSinkFactory& factory) {
        const SinkStatus status = factory()->Open(SinkFormat{2, 44100, 16},
                                                  WaveSink::Clock::now() + std::chrono::seconds(5));
        EXPECT_EQ(status.code, SinkStatus::Code::OutputLost);
        return status.reason;
    };
    // Takes the reason straight from the sink, so the checks below compare with whatever the sound
    // library says here instead of a fixed text.
    const std::string serverReason = openFails(&MakePulseSink);
    ASSERT_FALSE(serverReason.empty());

    EXPECT_EQ(openFails(Read({}).line.sink),
              serverReason + ". Without a sound server, --output alsa plays to the sound card "
                             "directly");
    // The same output as above, but asked for by name: the reason must come through without the
    // suggestion.
    EXPECT_EQ(openFails(Read({"--output", "pulse"}).line.sink), serverReason);
}

} // namespace
} // namespace sonrel::test
