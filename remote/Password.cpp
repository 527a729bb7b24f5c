/*
 * Reads a password from a file closed to group and others, and keeps a random key with the
 * HMAC-SHA-256 of the password under it. FromFile() checks the opened file and cuts out its first
 * line, FromText() makes the key and then the digest, and Matches() digests the given text with
 * the same key and compares.
 */
#include "remote/Password.h"

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel {

namespace {

constexpr std::size_t MaxPasswordBytes = 1024;

// Overwrites what held the password; volatile, so that the compiler keeps the writes.
void Wipe(void* bytes, std::size_t size) {
    auto* at = static_cast<volatile unsigned char*>(bytes);
    while (size-- > 0)
        *at++ = 0;
}

std::runtime_error FileError(const std::string& path, const std::string& reason) {
    return std::runtime_error("the password file " + path + " " + reason);
}

} // namespace

bool SameBytes(std::string_view a, std::string_view b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    // With unequal sizes a is walked against itself, which stays in bounds for a shorter b; differ
    // is already 1, so the result is still false.
    const std::string_view& walk = a.size() == b.size() ? b : a;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ walk[i]);
    return differ == 0;
}

PasswordCheck PasswordCheck::FromFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw FileError(path, std::string("cannot be opened: ") + std::strerror(errno));
    struct stat info {};
    // Checking the descriptor instead of the path makes the checks hold for the very file read
    // below, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileError(path, "is not a file");
    }
    // Any bit for group or others refuses the file: 0600 and 0400 pass, 0640 and 0601 do not.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        throw FileError(path, "must be readable by its owner only (chmod 600 " + path + ")");
    }
    // The extra byte lets a line over 1024 bytes show as too long instead of being cut to fit.
    char text[MaxPasswordBytes + 1];
    std::size_t size = 0;
    ssize_t got = 0;
    // One read may bring less than asked, so it repeats until the buffer is full, the file ends or
    // got is negative.
    while (size < sizeof text && (got = ::read(fd, text + size, sizeof text - size)) > 0)
        size += static_cast<std::size_t>(got);
    ::close(fd);
    std::string_view line(text, size);
    line = line.substr(0, line.find_first_of("\r\n"));
    if (got < 0 || line.empty() || line.size() > MaxPasswordBytes) {
        Wipe(text, sizeof text);
        throw FileError(path, "must hold the password on its first line (1 to 1024 bytes)");
    }
    // line points into text, so the digest must be made before the wipe.
    PasswordCheck check = FromText(line);
    Wipe(text, sizeof text);
    return check;
}

PasswordCheck PasswordCheck::FromText(std::string_view password) {
    PasswordCheck check;
    // DigestOf() reads the key, so the key is filled first.
    QRandomGenerator::system()->generate(check.key_.begin(), check.key_.end());
    check.digest_ = check.DigestOf(password);
    return check;
}

PasswordCheck::Digest PasswordCheck::DigestOf(std::string_view text) const {
    QMessageAuthenticationCode code(QCryptographicHash::Sha256,
                                    QByteArray::fromRawData(reinterpret_cast<const char*>(key_.data()),
                                                            static_cast<qsizetype>(key_.size())));
    code.addData(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray result = code.result();
    Digest digest{};
    std::memcpy(digest.data(), result.constData(), digest.size());
    return digest;
}

bool PasswordCheck::Matches(std::string_view given) const {
    const Digest digest = DigestOf(given);
    return SameBytes({reinterpret_cast<const char*>(digest.data()), digest.size()},
                     {reinterpret_cast<const char*>(digest_.data()), digest_.size()});
}

} // namespace sonrel
