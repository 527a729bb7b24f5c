// Lines written to a pipe, a socket and a terminal that nobody reads: the writer never waits, the
// lines that did not fit are dropped whole, and once the reader has drained what came, the next
// line is preceded by one that counts the dropped lines exactly; the descriptor it was given keeps
// its blocking mode.
#include "platform/console/LineWriter.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace sonrel::test {
namespace {

struct Ends {
    int write = -1, read = -1;
};

Ends Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    return {fds[1], fds[0]};
}

Ends StreamSocket() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {fds[0], fds[1]};
}

// A terminal in raw mode, so that what is read from its master is what was written.
Ends Terminal() {
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios settings{};
    ::tcgetattr(slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);
    return {slave, master};
}

std::string Drain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    char chunk[65536];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    return bytes;
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string NumberedLine(int number) {
    return std::to_string(number) + ' ' + std::string(96, 'x');
}

TEST(LineWriter, DropsWhatDoesNotFitAndCountsItOnceTheReaderHasDrained) {
    const struct {
        const char* kind;
        std::function<Ends()> make;
    } cases[] = {{"pipe", Pipe}, {"socket", StreamSocket}, {"terminal", Terminal}};
    constexpr int Written = 20000; // 2 MB, more than any of them holds
    for (const auto& row : cases) {
        SCOPED_TRACE(row.kind);
        const Ends ends = row.make();
        {
            LineWriter writer(ends.write);
            for (int number = 0; number < Written; ++number)
                writer.Write(NumberedLine(number));
            const std::string before = Drain(ends.read);
            writer.Write("after");
            const std::vector<std::string> lines = Lines(before + Drain(ends.read));

            ASSERT_GE(lines.size(), 3U);
            const int taken = static_cast<int>(lines.size()) - 2;
            ASSERT_LT(taken, Written) << "nothing was dropped: the test proves nothing";
            for (int number = 0; number < taken; ++number)
                ASSERT_EQ(lines[number], NumberedLine(number));
            EXPECT_EQ(lines[taken], "sonrel: " + std::to_string(Written - taken) +
                                        " lines dropped while nothing read them");
            EXPECT_EQ(lines[taken + 1], "after");
        }
        EXPECT_EQ(::fcntl(ends.write, F_GETFL) & O_NONBLOCK, 0) << "the given descriptor's mode";
        ::close(ends.write);
        ::close(ends.read);
    }
}

TEST(LineWriter, StreamBufferHandsOverWholeLinesHoweverTheyAreInserted) {
    const Ends ends = Pipe();
    {
        LineWriter writer(ends.write);
        LineStreamBuffer buffer(writer);
        std::ostream out(&buffer);
        out << "one" << ' ' << 1 << "\ntwo\nthr";
        EXPECT_EQ(Drain(ends.read), "one 1\ntwo\n") << "no line before its end";
        out << "ee" << std::endl;
        EXPECT_EQ(Drain(ends.read), "three\n");
        out << "no line feed";
    }
    EXPECT_EQ(Drain(ends.read), "no line feed\n") << "what was left when it ended";
    ::close(ends.write);
    ::close(ends.read);
}

} // namespace
} // namespace sonrel::test
