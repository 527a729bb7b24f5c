#pragma once
// Lines to standard output or standard error that never wait for the reader: a line that does not
// fit in the pipe (or socket, or terminal) now is dropped, and the next line that fits is preceded
// by one that says how many were dropped. Once the reader is gone (where SIGPIPE is ignored, as the
// headless player does), nothing more is written.

#include <cstddef>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace sonrel {

class LineWriter {
public:
    // Writes to fd through a descriptor of its own where the kind of file allows, so the shared
    // one (a shell's terminal, a pipe others write to) keeps its blocking mode.
    explicit LineWriter(int fd);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // One line, without its line feed; safe from any thread.
    void Write(std::string_view line);

private:
    enum class Sent { All, Part, None, Gone };
    Sent Send(std::string& text);

    std::mutex mutex_;
    int fd_ = -1;
    bool ownFd_ = false;
    bool socket_ = false;
    bool gone_ = false;
    std::size_t dropped_ = 0;
    std::string unfinished_; // the tail of a line the reader took only part of
};

// A stream buffer that hands each complete line to a LineWriter; safe from any thread.
class LineStreamBuffer : public std::streambuf {
public:
    explicit LineStreamBuffer(LineWriter& writer) : writer_(writer) {}
    ~LineStreamBuffer() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    LineWriter& writer_;
    std::mutex mutex_;
    std::string partial_;
};

// While it lives, std::cout and std::cerr write their lines through LineWriters on descriptors 1
// and 2; their buffers come back when it ends.
class ScopedStandardLines {
public:
    ScopedStandardLines();
    ~ScopedStandardLines();
    ScopedStandardLines(const ScopedStandardLines&) = delete;
    ScopedStandardLines& operator=(const ScopedStandardLines&) = delete;

private:
    LineWriter out_{1}, err_{2};
    LineStreamBuffer outBuffer_{out_}, errBuffer_{err_};
    std::streambuf* savedOut_;
    std::streambuf* savedErr_;
};

} // namespace sonrel
