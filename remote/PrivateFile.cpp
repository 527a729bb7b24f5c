/*
 * Reads a file into a string after checking its type and, for private files, its permissions. Both
 * public readers run the same steps and differ only in the permission check; what opens each error
 * message.
 */
#include "remote/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel {

// The volatile writes keep the compiler from dropping stores to memory that is not read again.
void Wipe(void* bytes, std::size_t size) {
    auto* at = static_cast<volatile unsigned char*>(bytes);
    while (size-- > 0)
        *at++ = 0;
}

namespace {

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Closes the descriptor however the read ends.
struct Descriptor {
    // Holds -1 after a failed open, for which close merely returns an error.
    int fd;
    ~Descriptor() { ::close(fd); }
};

std::string ReadFile(const std::string& path, const std::string& what, std::size_t maxBytes,
                     bool ownerOnly) {
    // O_NONBLOCK lets a FIFO open without a writer, so that the type check can refuse it instead
    // of the call hanging.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        throw std::runtime_error(what + " cannot be opened: " + std::strerror(errno));
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(file.fd, &info) != 0)
        throw std::runtime_error(what + " cannot be read: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error(what + " must be a regular file, not " + KindOf(info.st_mode));
    // Any group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if (ownerOnly && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw std::runtime_error(what + " must be readable by its owner only (chmod 600 " + path +
                                 ")");
    std::string text(maxBytes, '\0'); // sized once: no copy of the secret is left behind by growth
    std::size_t size = 0;
    ssize_t got = 0;
    // A read may return less than asked, so it repeats until the end, an error or a full buffer. A
    // longer file is cut at maxBytes without an error.
    while (size < maxBytes && (got = ::read(file.fd, text.data() + size, maxBytes - size)) > 0)
        size += static_cast<std::size_t>(got);
    if (got < 0) {
        // Saved first, since later calls may change errno.
        const int error = errno;
        Wipe(text.data(), text.size());
        throw std::runtime_error(what + " cannot be read: " + std::strerror(error));
    }
    text.resize(size);
    return text;
}

} // namespace

std::string ReadPrivateFile(const std::string& path, const std::string& what,
                            std::size_t maxBytes) {
    return ReadFile(path, what, maxBytes, true);
}

std::string ReadRegularFile(const std::string& path, const std::string& what,
                            std::size_t maxBytes) {
    return ReadFile(path, what, maxBytes, false);
}

} // namespace sonrel
