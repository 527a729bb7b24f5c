#pragma once
// The remote's password, kept only as a keyed digest: the text read from its file is wiped once
// the digest is made, and a password given later is checked by comparing digests in constant time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonrel {

class PasswordCheck {
public:
    // Reads the password from the first line of the file at path. Throws std::runtime_error when
    // the file is missing, empty, not a regular file, or readable by anyone but its owner.
    static PasswordCheck FromFile(const std::string& path);
    static PasswordCheck FromText(std::string_view password);

    bool Matches(std::string_view given) const;

private:
    using Digest = std::array<std::uint8_t, 32>;
    PasswordCheck() = default;
    Digest DigestOf(std::string_view text) const;

    std::array<std::uint8_t, 32> key_{}; // random, so that the digest reveals nothing offline
    Digest digest_{};
};

// True when a and b hold the same bytes; the time taken depends on their lengths only.
bool SameBytes(std::string_view a, std::string_view b);

} // namespace sonrel
