#pragma once
// Run-time file access: byte files and text files with the player's line rules; the path rules
// that go with them are in Paths.h.
// Nothing here throws; every failure is reported to the caller, which decides what to do.

#include "platform/files/Paths.h"

#include <cstdint>
#include <string>

namespace sonrel {

// What changes when a file's bytes do: its size and the time it last changed.
struct FileStamp {
    std::int64_t sizeBytes = -1;
    std::int64_t changedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

// A file read in bytes, opened read-only.
class ByteFile {
public:
    ByteFile() = default;
    ~ByteFile();
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;

    bool Open(const std::string& path); // closes any file open before
    // Reads up to count bytes into buffer; returns the bytes delivered (0 at the end or on error).
    std::int32_t Read(void* buffer, std::int32_t count);
    bool Seek(std::int64_t offset); // absolute byte offset
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::int64_t Size() const; // -1 when not open or unknown
    FileStamp Stamp() const;
    const std::string& LastError() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// A text file read by the player's line rules: a line ends at CR LF, CR or LF, as editors on any
// system write them (so no line holds a line feed); byte 26 or the physical end ends the text.
class TextReader {
public:
    TextReader() = default;
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    bool Open(const std::string& path);
    std::string ReadLine(); // the rest of the current line, without its line end
    void SkipLine();        // to the start of the next line
    std::int32_t
    ReadInteger(); // skip bytes <= 32, take a run of at most 32 bytes > 32; 0 if malformed
    bool Eof();    // no more text
    void Close();
    bool IsOpen() const;
    bool Failed() const { return !error_.empty(); } // a read error ended the text early
    const std::string& LastError() const { return error_; }

private:
    // Reads the next chunk; false at the physical end or on a read error.
    bool Fill();
    // The next byte of text, or -1 when the text has ended (end, byte 26 or a read error).
    int Peek();
    // Moves to the next CR or the end of the text, appending the bytes passed over to out if given.
    void ScanToLineEnd(std::string* out);

    int fd_ = -1;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool ended_ = false;
    std::string error_;
};

// A text file written in full and put in place only when Close succeeds, so a failed write never
// leaves a half-written file where the old one stood. A file the user may not write is refused, and
// so is one with no write bit at all, even to root; one whose folder takes no new file is written
// over in place at Close, its old bytes put back if that fails.
class TextWriter {
public:
    TextWriter() = default;
    ~TextWriter(); // abandons an unfinished file
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    bool Create(const std::string& path);
    bool Write(const std::string& text);
    bool WriteLineEnd(); // CR LF
    bool Close();        // flushes and replaces the target; false with LastError() on failure
    const std::string& LastError() const { return error_; }

private:
    bool Flush();
    bool WriteInPlace();
    bool Fail(const std::string& reason); // records the reason, abandons the file, returns false
    void Abandon();

    int fd_ = -1;
    unsigned mode_ = 0;    // permission bits the finished file gets
    bool inPlace_ = false; // fd_ is the target itself, not a temporary beside it
    std::string target_;
    std::string temp_;
    std::string pending_;
    std::string error_;
};

} // namespace sonrel
