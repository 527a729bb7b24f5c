/*
 * Carries lines and stream output to a descriptor without letting a slow reader hold up the
 * program. ScopedStandardLines swaps the buffers of std::cout and std::cerr for LineStreamBuffers,
 * which cut the text at line feeds and pass each piece to a LineWriter. A LineWriter either sends
 * a line, keeps its unsent tail, or counts it as dropped. Each buffer locks its own mutex before
 * its writer's.
 */
#include "platform/console/LineWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel {

namespace {

std::string DroppedNotice(std::size_t dropped) {
    return "sonrel: " + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
           " dropped while nothing read them\n";
}

} // namespace

LineWriter::LineWriter(int fd) {
    struct stat status {};
    // A descriptor that is not open counts as a reader already gone, so each later Write returns
    // at once.
    if (::fstat(fd, &status) != 0) {
        gone_ = true;
        return;
    }
    fd_ = fd;
    if (S_ISSOCK(status.st_mode)) {
        socket_ = true;
    } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        // A second open of the same pipe or terminal, whose non-blocking mode is ours alone.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            fd_ = own;
            ownFd_ = true;
        }
    }
}

LineWriter::~LineWriter() {
    if (ownFd_)
        ::close(fd_);
}

void LineWriter::Write(std::string_view line) {
    const std::lock_guard lock(mutex_);
    if (gone_)
        return;
    // The reader already has the start of this line, so its tail must go out before anything else,
    // or two lines would run together. While some of it remains, the new line is counted as
    // dropped.
    if (!unfinished_.empty()) {
        const Sent sent = Send(unfinished_);
        if (sent == Sent::Gone) {
            gone_ = true;
            return;
        }
        if (sent != Sent::All) {
            ++dropped_;
            return;
        }
        unfinished_.clear();
    }
    std::string text = dropped_ ? DroppedNotice(dropped_) : std::string();
    text.append(line);
    text += '\n';
    switch (Send(text)) {
    case Sent::All:
        dropped_ = 0;
        break;
    case Sent::Part:
        // The notice leads the text and its rest is kept, so the count has been reported even if
        // only part went out.
        dropped_ = 0;
        unfinished_ = std::move(text);
        break;
    case Sent::None:
        ++dropped_;
        break;
    case Sent::Gone:
        gone_ = true;
        break;
    }
}

// Leaves in text what was not sent.
LineWriter::Sent LineWriter::Send(std::string& text) {
    // Nothing was taken when a signal interrupts, so the same bytes are tried again. For a socket
    // the flags make this one call non-blocking and turn SIGPIPE into an error.
    ssize_t sent = -1;
    do {
        sent = socket_ ? ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                       : ::write(fd_, text.data(), text.size());
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::None : Sent::Gone;
    text.erase(0, static_cast<std::size_t>(sent));
    return text.empty() ? Sent::All : Sent::Part;
}

LineStreamBuffer::~LineStreamBuffer() {
    if (!partial_.empty())
        writer_.Write(partial_);
}

LineStreamBuffer::int_type LineStreamBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    xsputn(&character, 1);
    return c;
}

// With "ab" held, "c\nde\nf" writes "abc" and "de" and keeps "f". The full count is returned even
// if the writer drops a line, so the stream does not go bad.
std::streamsize LineStreamBuffer::xsputn(const char* text, std::streamsize count) {
    const std::lock_guard lock(mutex_);
    partial_.append(text, static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
        writer_.Write(std::string_view(partial_).substr(start, end - start));
    partial_.erase(0, start);
    return count;
}

ScopedStandardLines::ScopedStandardLines() {
    std::cout.flush();
    std::cerr.flush();
    savedOut_ = std::cout.rdbuf(&outBuffer_);
    savedErr_ = std::cerr.rdbuf(&errBuffer_);
}

// The old buffers return before the members are destroyed. The line buffers then go before their
// writers, so an unended last line still has a writer to go to.
ScopedStandardLines::~ScopedStandardLines() {
    std::cout.rdbuf(savedOut_);
    std::cerr.rdbuf(savedErr_);
}

} // namespace sonrel
