/*
 * Reads raw bytes and text, and writes text so that a failure leaves the old file's contents in
 * place where it can. TextReader takes the file in chunks, and its line and integer reads go
 * through Peek, which refills the buffer and decides where the text ends. TextWriter collects text
 * in pending_ and completes the file only in Close, either by moving a finished temporary file
 * onto the target or by overwriting the target. Its failures pass through Fail, which keeps the
 * reason and abandons the output, so later writes return false.
 */
#include "platform/files/Files.h"

#include "platform/files/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

namespace sonrel {

namespace {

constexpr std::size_t ReadChunkBytes = 64 * 1024;
constexpr std::size_t WriteChunkBytes = 64 * 1024;
constexpr std::size_t MaxIntegerTokenBytes = 32;
constexpr char EndOfText = 26;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives 0 for anything that is not wholly a number in range, so a caller cannot tell a bad token
// from a real 0.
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
        // "$1G" stops short of the end and "$100000000" overflows 32 bits; both give 0.
        if (ec != std::errc() || end != digits.data() + digits.size())
            return 0;
        // A hex literal is a 32-bit pattern: "$FFFFFFFF" reads as -1, as a register would hold it.
        return static_cast<std::int32_t>(value);
    }
    std::string_view digits = token;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative)
        digits.remove_prefix(1);
    // Stops "+-5", which would otherwise be parsed from its minus sign and give -5.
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

} // namespace

using namespace files;

// ByteFile

ByteFile::~ByteFile() {
    Close();
}

bool ByteFile::Open(const std::string& path) {
    Close();
    fd_ = OpenForReading(path, error_);
    return fd_ >= 0;
}

// A short count means the end or an error, and bytes read before an error are still returned. The
// result fits because it is at most count.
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
    if (!SeekFile(fd_, offset)) {
        error_ = ErrnoText(errno);
        return false;
    }
    return true;
}

// Forgetting the descriptor makes a second Close harmless; the system may have given the same
// number to another file by then.
void ByteFile::Close() {
    if (fd_ >= 0)
        CloseFile(fd_);
    fd_ = -1;
}

std::int64_t ByteFile::Size() const {
    return fd_ < 0 ? -1 : FileSize(fd_);
}

FileStamp ByteFile::Stamp() const {
    return fd_ < 0 ? FileStamp{} : FileStamp{FileSize(fd_), FileChangedNs(fd_)};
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
    // A failed open counts as ended, so Peek gives -1 without trying to read.
    ended_ = fd_ < 0;
    return fd_ >= 0;
}

void TextReader::Close() {
    if (fd_ >= 0)
        CloseFile(fd_);
    fd_ = -1;
    ended_ = true;
}

bool TextReader::IsOpen() const {
    return fd_ >= 0;
}

// Replaces the whole buffer, so it may be called only once pos_ has reached the end. After an
// error it refuses to read on.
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
    // This byte ends the text even if more bytes follow, and ended_ makes that last until the next
    // Open.
    if (c == EndOfText) {
        ended_ = true;
        return -1;
    }
    // Without the cast, byte 255 could come out as -1 and pass for the end.
    return static_cast<unsigned char>(c);
}

// Stops in front of the line end without consuming it. A line that crosses a chunk border uses up
// the buffer, and the next Peek brings in the rest.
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

// The line end stays unread, so a second ReadLine without SkipLine between them returns an empty
// string.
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
    // "\r\n" counts as one line end, even when the two bytes fall in different chunks, since Peek
    // refills in between.
    if (end == '\r' && Peek() == '\n')
        ++pos_;
}

// Skips blanks and line ends alike, so the number may stand on a later line. From " 12 7" it
// returns 12 and stops at the following space. At the end of the text it returns 0. A token is cut
// at 32 bytes, and what follows stays for the next read.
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
    const std::int64_t oldSize = FileSize(fd_);
    if (oldSize < 0)
        return Fail(ErrnoText(errno));
    // The old contents are held in memory for the whole rewrite, as the only copy to restore from.
    std::string old(static_cast<std::size_t>(oldSize), '\0');
    int error = 0;
    old.resize(ReadFully(fd_, old.data(), old.size(), error));
    if (error != 0)
        return Fail(ErrnoText(error));
    const auto newSize = static_cast<std::int64_t>(pending_.size());
    if (pending_.size() > old.size() && !ReserveFile(fd_, newSize)) {
        // Saved first because the resize may change errno.
        error = errno;
        ResizeFile(fd_, static_cast<std::int64_t>(old.size())); // a reservation cut short may grow it
        return Fail(ErrnoText(error));
    }
    // Reading the old bytes moved the position to their end.
    if (!SeekFile(fd_, 0))
        return Fail(ErrnoText(errno));
    const std::size_t written = WriteFully(fd_, pending_.data(), pending_.size(), error);
    // Shrinking comes after the write: with 100 old bytes and 60 new ones, the last 40 stay until
    // the new text is in.
    if (written == pending_.size() && (!ResizeFile(fd_, newSize) || !SyncFile(fd_)))
        error = errno;
    if (error == 0)
        return true;
    // Once the whole text is in, the cut to its size may have taken the rest of the old bytes.
    const std::size_t changed =
        written == pending_.size() ? old.size() : std::min(written, old.size());
    // Kept apart so that the first error is the one reported.
    int ignored = 0;
    if (SeekFile(fd_, 0))
        WriteFully(fd_, old.data(), changed, ignored);
    ResizeFile(fd_, static_cast<std::int64_t>(old.size()));
    SyncFile(fd_);
    return Fail(ErrnoText(error));
}

bool TextWriter::Close() {
    if (fd_ < 0) {
        // After a failed Write the descriptor is already gone, and the reason stored then is kept.
        if (error_.empty())
            error_ = ErrnoText(EBADF);
        return false;
    }
    if (inPlace_ ? !WriteInPlace() : !Flush())
        return false;
    // The temporary file must be complete and on the disk before it takes the target's name, or a
    // crash could leave a partial target.
    if (!inPlace_ && !FinishFile(fd_, mode_))
        return Fail(ErrnoText(errno));
    const int fd = fd_;
    // Cleared before closing, so that Fail does not close the same descriptor again.
    fd_ = -1;
    if (!CloseFile(fd))
        return Fail(ErrnoText(errno));
    if (inPlace_)
        return true;
    std::string error;
    if (!PutInPlace(temp_, target_, error))
        return Fail(error);
    // The name no longer belongs to this writer, so Abandon must not remove it.
    temp_.clear();
    return true;
}

// The reason is stored before Abandon runs, since closing and removing files may change errno.
bool TextWriter::Fail(const std::string& reason) {
    error_ = reason;
    Abandon();
    return false;
}

// Drops unwritten text and removes the temporary file. After a successful Close there is no
// descriptor or temporary name left, so the destructor's call touches no file.
void TextWriter::Abandon() {
    if (fd_ >= 0)
        CloseFile(fd_);
    fd_ = -1;
    if (!temp_.empty())
        RemoveFile(temp_);
    temp_.clear();
    pending_.clear();
}

} // namespace sonrel
