// The Windows side of Files.h: the C runtime's descriptors in binary mode over UTF-16 names; a save
// writes a file beside the target and moves it over the target, which the folder's permissions then
// govern as they did the old file.
#include "platform/files/FileSystem.h"
#include "platform/files/Files.h"
#include "platform/files/Utf16.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>

namespace sonrel {

namespace files {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

int OpenForReading(const std::string& path, std::string& error) {
    const int fd = ::_wopen(Utf16(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        // The runtime opens no folder; it says EACCES, where the system's own word is the clearer.
        error = FolderExists(path) ? ErrnoText(EISDIR) : ErrnoText(errno);
        return -1;
    }
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        error = "Not a regular file";
        ::_close(fd);
        return -1;
    }
    error.clear();
    return fd;
}

std::size_t ReadFully(int fd, char* buffer, std::size_t count, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < count) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count - done, 1u << 30));
        const int got = ::_read(fd, buffer + done, chunk);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else {
            if (got < 0)
                error = errno;
            break;
        }
    }
    return done;
}

std::size_t WriteFully(int fd, const char* data, std::size_t count, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < count) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count - done, 1u << 30));
        const int put = ::_write(fd, data + done, chunk);
        if (put < 0) {
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

bool SeekFile(int fd, std::int64_t offset) {
    return ::_lseeki64(fd, offset, SEEK_SET) >= 0;
}

std::int64_t FileSize(int fd) {
    struct _stat64 info {};
    return ::_fstat64(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// The last write, in whole seconds: the runtime's st_ctime is the file's creation.
std::int64_t FileChangedNs(int fd) {
    struct _stat64 info {};
    return ::_fstat64(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_mtime) * 1'000'000'000
                                      : 0;
}

// Moving a file's end out allocates the room up to it, or fails with ENOSPC.
bool ReserveFile(int fd, std::int64_t size) {
    return ResizeFile(fd, size);
}

bool ResizeFile(int fd, std::int64_t size) {
    const errno_t error = ::_chsize_s(fd, size);
    errno = error;
    return error == 0;
}

bool SyncFile(int fd) {
    return ::_commit(fd) == 0;
}

// Windows keeps no permission bits in a file: what the folder grants applies to it.
bool FinishFile(int fd, unsigned /*mode*/) {
    return SyncFile(fd);
}

bool CloseFile(int fd) {
    return ::_close(fd) == 0;
}

bool PutInPlace(const std::string& temp, const std::string& target, std::string& error) {
    if (::MoveFileExW(Utf16(temp).c_str(), Utf16(target).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = SystemErrorText(::GetLastError());
    return false;
}

void RemoveFile(const std::string& path) {
    ::_wunlink(Utf16(path).c_str());
}

} // namespace files

namespace {

using namespace files;

// Makes a new file beside target under a name no other file has.
int MakeTemporary(const std::string& target, std::string& temp) {
    std::random_device seed;
    std::mt19937 random(seed());
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + "." + std::to_string(random() % 1000000) + ".tmp";
        fd = ::_wopen(Utf16(temp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        temp.clear();
        errno = error;
    }
    return fd;
}

} // namespace

bool TextWriter::Create(const std::string& path) {
    Abandon();
    error_.clear();
    inPlace_ = false;
    target_ = path;
    const std::wstring target = Utf16(target_);
    int targetFd = -1;
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Fail(ErrnoText(EISDIR));
        // Set, the attribute says keep this file as it is, to administrators too.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return Fail("The file is write-protected");
        // A file the user may not write is left alone, even where its folder would take a new one.
        targetFd = ::_wopen(target.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
        if (targetFd < 0)
            return Fail(ErrnoText(errno));
    }
    fd_ = MakeTemporary(target_, temp_);
    if (fd_ >= 0) {
        if (targetFd >= 0)
            ::_close(targetFd);
        return true;
    }
    if (targetFd < 0)
        return Fail(ErrnoText(errno));
    // No new file can be put beside it (a folder that refuses one), but the file itself may be
    // written; reading it too keeps its old bytes at hand should the write fail.
    ::_close(targetFd);
    fd_ = ::_wopen(target.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0)
        return Fail(ErrnoText(errno));
    inPlace_ = true;
    return true;
}

} // namespace sonrel
