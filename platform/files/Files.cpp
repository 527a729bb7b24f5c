#include "platform/files/Files.h"

#include "platform/files/Paths.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel {

namespace {

constexpr std::size_t ReadChunkBytes = 64 * 1024;
constexpr std::size_t WriteChunkBytes = 64 * 1024;
constexpr std::size_t MaxIntegerTokenBytes = 32;
constexpr int MaxSymlinkHops = 40;
constexpr char EndOfText = 26;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Reads until count bytes, the end or an error (then set in error); returns the bytes delivered.
std::size_t ReadFully(int fd, char* buffer, std::size_t count, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, buffer + done, count - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    return done;
}

// Writes until count bytes or an error (then set in error); returns the bytes written.
std::size_t WriteFully(int fd, const char* data, std::size_t count, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, data + done, count - done);
        if (put >= 0) {
            done += static_cast<std::size_t>(put);
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    return done;
}

// Opens a regular file for reading. Folders, which open() alone would accept, are refused, and so
// are pipes and devices, whose reads could block the GUI thread for good.
int OpenForReading(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = ErrnoText(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = ErrnoText(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? ErrnoText(EISDIR) : std::string("Not a regular file");
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    error.clear();
    return fd;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

std::int32_t ParseInteger(std::string_view token) {
    if (token.empty())
        return 0;
    if (token.front() == '$') {
        const std::string_view digits = token.substr(1);
        if (digits.empty() || !IsHexDigit(digits.front()))
            return 0;
        std::uint32_t value = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (ec != std::errc() || end != digits.data() + digits.size())
            return 0;
        // A hex literal is a 32-bit pattern: "$FFFFFFFF" reads as -1, as a register would hold it.
        return static_cast<std::int32_t>(value);
    }
    std::string_view digits = token;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative)
        digits.remove_prefix(1);
    if (digits.empty() || !IsDecimalDigit(digits.front()))
        return 0;
    // Parsed with its sign so that -2147483648 fits.
    const char* first = negative ? digits.data() - 1 : digits.data();
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(first, digits.data() + digits.size(), value, 10);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

// Follows a chain of symlinks so a save replaces the file a link names and keeps the link.
bool ResolveLinks(std::string& path, std::string& error) {
    for (int hop = 0; hop < MaxSymlinkHops; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            error = ErrnoText(errno);
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        if (target.empty() || target.front() != '/')
            target = JoinPath(ExtractFileDir(path), target);
        path = target;
    }
    error = ErrnoText(ELOOP);
    return false;
}

// Makes a temporary file beside target, its name cut so that it fits where the target's fits.
int MakeTemporary(const std::string& target, std::string& temp) {
    constexpr std::size_t AddedBytes = 8; // the leading dot and ".XXXXXX"
    const std::string name = target.substr(target.rfind('/') + 1);
    temp =
        JoinPath(ExtractFileDir(target), "." + name.substr(0, NAME_MAX - AddedBytes) + ".XXXXXX");
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        temp.clear();
        errno = error;
    }
    return fd;
}

unsigned NewFileMode() {
    // umask can only be read by setting it; put the old mask straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

} // namespace

// ByteFile

ByteFile::~ByteFile() {
    Close();
}

bool ByteFile::Open(const std::string& path) {
    Close();
    fd_ = OpenForReading(path, error_);
    return fd_ >= 0;
}

std::int32_t ByteFile::Read(void* buffer, std::int32_t count) {
    if (fd_ < 0 || count <= 0)
        return 0;
    int error = 0;
    const std::size_t got =
        ReadFully(fd_, static_cast<char*>(buffer), static_cast<std::size_t>(count), error);
    if (error != 0)
        error_ = ErrnoText(error);
    return static_cast<std::int32_t>(got);
}

bool ByteFile::Seek(std::int64_t offset) {
    if (fd_ < 0) {
        error_ = ErrnoText(EBADF);
        return false;
    }
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error_ = ErrnoText(errno);
        return false;
    }
    return true;
}

void ByteFile::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::int64_t ByteFile::Size() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

// TextReader

TextReader::~TextReader() {
    Close();
}

bool TextReader::Open(const std::string& path) {
    Close();
    buffer_.clear();
    pos_ = 0;
    fd_ = OpenForReading(path, error_);
    ended_ = fd_ < 0;
    return fd_ >= 0;
}

void TextReader::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    ended_ = true;
}

bool TextReader::IsOpen() const {
    return fd_ >= 0;
}

bool TextReader::Fill() {
    if (fd_ < 0 || !error_.empty())
        return false;
    buffer_.resize(ReadChunkBytes);
    int error = 0;
    buffer_.resize(ReadFully(fd_, buffer_.data(), buffer_.size(), error));
    pos_ = 0;
    if (error != 0)
        error_ = ErrnoText(error); // the bytes before the error still count; no more are read
    return !buffer_.empty();
}

int TextReader::Peek() {
    if (ended_)
        return -1;
    if (pos_ >= buffer_.size() && !Fill()) {
        ended_ = true;
        return -1;
    }
    const char c = buffer_[pos_];
    if (c == EndOfText) {
        ended_ = true;
        return -1;
    }
    return static_cast<unsigned char>(c);
}

void TextReader::ScanToLineEnd(std::string* out) {
    while (Peek() >= 0) {
        const char* begin = buffer_.data() + pos_;
        const std::size_t available = buffer_.size() - pos_;
        std::size_t length = 0;
        while (length < available && begin[length] != '\r' && begin[length] != '\n' &&
               begin[length] != EndOfText)
            ++length;
        if (out != nullptr)
            out->append(begin, length);
        pos_ += length;
        if (length < available)
            return;
    }
}

std::string TextReader::ReadLine() {
    std::string line;
    ScanToLineEnd(&line);
    return line;
}

void TextReader::SkipLine() {
    ScanToLineEnd(nullptr);
    const int end = Peek();
    if (end != '\r' && end != '\n')
        return;
    ++pos_;
    if (end == '\r' && Peek() == '\n')
        ++pos_;
}

std::int32_t TextReader::ReadInteger() {
    int c = Peek();
    while (c >= 0 && c <= ' ') {
        ++pos_;
        c = Peek();
    }
    std::string token;
    while (token.size() < MaxIntegerTokenBytes && c > ' ') {
        token += static_cast<char>(c);
        ++pos_;
        c = Peek();
    }
    return ParseInteger(token);
}

bool TextReader::Eof() {
    return Peek() < 0;
}

// TextWriter

TextWriter::~TextWriter() {
    Abandon();
}

bool TextWriter::Create(const std::string& path) {
    Abandon();
    error_.clear();
    inPlace_ = false;
    target_ = path;
    if (!ResolveLinks(target_, error_))
        return false;
    struct stat info {};
    int targetFd = -1;
    if (::stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return Fail(ErrnoText(EISDIR));
        if (!S_ISREG(info.st_mode))
            return Fail("Not a regular file");
        // No write bit at all says keep this file as it is; root, whom open() would let write it,
        // is held to that too.
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return Fail("The file is write-protected");
        // A file the user may not write is left alone, even where its folder would take a new one.
        targetFd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (targetFd < 0)
            return Fail(ErrnoText(errno));
        mode_ = static_cast<unsigned>(info.st_mode) & 07777u;
    } else {
        mode_ = NewFileMode();
    }
    fd_ = MakeTemporary(target_, temp_);
    if (fd_ >= 0) {
        if (targetFd >= 0)
            ::close(targetFd);
        return true;
    }
    if (targetFd < 0)
        return Fail(ErrnoText(errno));
    // No new file can be put beside it (a read-only folder), but the file itself may be written;
    // reading it too keeps its old bytes at hand should the write fail.
    ::close(targetFd);
    fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        return Fail(ErrnoText(errno));
    inPlace_ = true;
    return true;
}

bool TextWriter::Write(const std::string& text) {
    if (fd_ < 0)
        return false;
    pending_ += text;
    // In place, the old file is touched only once the whole text is ready.
    return inPlace_ || pending_.size() < WriteChunkBytes || Flush();
}

bool TextWriter::WriteLineEnd() {
    return Write("\r\n");
}

bool TextWriter::Flush() {
    int error = 0;
    if (WriteFully(fd_, pending_.data(), pending_.size(), error) != pending_.size())
        return Fail(ErrnoText(error));
    pending_.clear();
    return true;
}

// Writes the text over the target without emptying it first: the room it needs is reserved
// before the first old byte changes, and a write that fails all the same puts the old bytes back.
bool TextWriter::WriteInPlace() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        return Fail(ErrnoText(errno));
    std::string old(static_cast<std::size_t>(info.st_size), '\0');
    int error = 0;
    old.resize(ReadFully(fd_, old.data(), old.size(), error));
    if (error != 0)
        return Fail(ErrnoText(error));
    const auto newSize = static_cast<off_t>(pending_.size());
    if (pending_.size() > old.size()) {
        error = ::posix_fallocate(fd_, 0, newSize);
        if (error != 0) {
            ::ftruncate(fd_, static_cast<off_t>(old.size())); // a reservation cut short may grow it
            return Fail(ErrnoText(error));
        }
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        return Fail(ErrnoText(errno));
    const std::size_t written = WriteFully(fd_, pending_.data(), pending_.size(), error);
    if (written == pending_.size() && (::ftruncate(fd_, newSize) != 0 || ::fsync(fd_) != 0))
        error = errno;
    if (error == 0)
        return true;
    // Once the whole text is in, the cut to its size may have taken the rest of the old bytes.
    const std::size_t changed =
        written == pending_.size() ? old.size() : std::min(written, old.size());
    int ignored = 0;
    if (::lseek(fd_, 0, SEEK_SET) == 0)
        WriteFully(fd_, old.data(), changed, ignored);
    ::ftruncate(fd_, static_cast<off_t>(old.size()));
    ::fsync(fd_);
    return Fail(ErrnoText(error));
}

bool TextWriter::Close() {
    if (fd_ < 0) {
        if (error_.empty())
            error_ = ErrnoText(EBADF);
        return false;
    }
    if (inPlace_ ? !WriteInPlace() : !Flush())
        return false;
    if (!inPlace_ && (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || ::fsync(fd_) != 0))
        return Fail(ErrnoText(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return Fail(ErrnoText(errno));
    if (inPlace_)
        return true;
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return Fail(ErrnoText(errno));
    temp_.clear();
    // The rename is only durable once the folder itself reaches the disk.
    const std::string folderPath = ExtractFileDir(target_);
    const int folder =
        ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool TextWriter::Fail(const std::string& reason) {
    error_ = reason;
    Abandon();
    return false;
}

void TextWriter::Abandon() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    pending_.clear();
}

} // namespace sonrel
