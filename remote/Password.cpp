/*
 * Turns a password into an HMAC-SHA-256 digest and checks a later guess by digesting it with the
 * same key. Each check draws its own random key, so digests from two checks cannot be compared,
 * even for the same password.
 */
#include "remote/Password.h"

#include "remote/PrivateFile.h"

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <cstring>
#include <stdexcept>

namespace sonrel {

namespace {

constexpr std::size_t MaxPasswordBytes = 1024;

} // namespace

// With unequal lengths, a is walked against itself, which stays in bounds, while differ already
// holds 1. There is no early exit, so the time does not show where the first difference lies.
bool SameBytes(std::string_view a, std::string_view b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const std::string_view& walk = a.size() == b.size() ? b : a;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ walk[i]);
    return differ == 0;
}

PasswordCheck PasswordCheck::FromFile(const std::string& path) {
    const std::string what = "the password file " + path;
    // Asks for one byte over the limit, so that a line of 1025 bytes is seen and refused instead
    // of being cut to 1024.
    std::string text = ReadPrivateFile(path, what, MaxPasswordBytes + 1);
    const std::string_view line = std::string_view(text).substr(0, text.find_first_of("\r\n"));
    if (line.empty() || line.size() > MaxPasswordBytes) {
        Wipe(text.data(), text.size());
        throw std::runtime_error(what +
                                 " must hold the password on its first line (1 to 1024 bytes)");
    }
    // line points into text, so the digest has to be made before the wipe.
    PasswordCheck check = FromText(line);
    Wipe(text.data(), text.size());
    return check;
}

PasswordCheck PasswordCheck::FromText(std::string_view password) {
    PasswordCheck check;
    // The key must be in place before DigestOf reads it, or Matches would later digest with a
    // different one.
    QRandomGenerator::system()->generate(check.key_.begin(), check.key_.end());
    check.digest_ = check.DigestOf(password);
    return check;
}

PasswordCheck::Digest PasswordCheck::DigestOf(std::string_view text) const {
    QMessageAuthenticationCode code(
        QCryptographicHash::Sha256,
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
