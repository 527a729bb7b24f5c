// The POSIX side of Files.h: descriptors, symlinks followed on save, permissions kept.
#include "platform/files/FileSystem.h"
#include "platform/files/Files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel {

namespace files {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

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

// Folders, which open() alone would accept, are refused, and so are pipes and devices, whose reads
// could block the GUI thread for good.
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

bool SeekFile(int fd, std::int64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::int64_t FileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// The inode's change time, which a write, a rename and a copy that keeps times all set.
std::int64_t FileChangedNs(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return 0;
    return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
}

bool ReserveFile(int fd, std::int64_t size) {
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    errno = error;
    return error == 0;
}

bool ResizeFile(int fd, std::int64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool SyncFile(int fd) {
    return ::fsync(fd) == 0;
}

bool FinishFile(int fd, unsigned mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fsync(fd) == 0;
}

bool CloseFile(int fd) {
    return ::close(fd) == 0;
}

bool PutInPlace(const std::string& temp, const std::string& target, std::string& error) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    // The rename is only durable once the folder itself reaches the disk.
    const std::string folderPath = ExtractFileDir(target);
    const int folder =
        ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

} // namespace files

namespace {

using namespace files;

constexpr int MaxSymlinkHops = 40;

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

} // namespace sonrel
