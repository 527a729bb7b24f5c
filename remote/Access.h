#pragma once
// Who may use the remote: sessions that the page signs in to (a cookie and a CSRF token), the
// password that scripts send as a bearer, and the growing delay after each failed sign-in from an
// address. Without a password (loopback only) every caller may open a session.

#include "remote/Password.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sonrel {

class Access {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::hours SessionLifetime{12};
    static constexpr std::chrono::milliseconds FirstFailureDelay{250};
    static constexpr std::chrono::milliseconds MaxFailureDelay{16000};
    static constexpr std::chrono::minutes LogInterval{1};

    struct Session {
        std::string token; // the cookie's value
        std::string csrf;  // what each change it asks for must carry
    };

    // log gets one line about failed sign-ins per address and minute at most.
    Access(std::optional<PasswordCheck> password, std::function<void(const std::string&)> log);

    bool PasswordNeeded() const { return password_.has_value(); }
    bool PasswordMatches(std::string_view given) const;

    // Without a password an address holds a few sessions at most, its oldest going first, so that
    // no caller can push the operator's session out by opening more.
    Session OpenSession(const std::string& address, Clock::time_point now);
    // The CSRF token of the session whose cookie is token, while it lasts.
    std::optional<std::string> SessionCsrf(const std::string& token, Clock::time_point now);

    // A failed sign-in from address: how long its answer waits, twice as long as the last one's.
    std::chrono::milliseconds Failed(const std::string& address, Clock::time_point now);
    // The delayed answer to address has gone out.
    void FailureAnswered(const std::string& address);
    // A failed sign-in's answer is still waiting, so a further try from there is turned away.
    bool Waiting(const std::string& address) const;
    void Succeeded(const std::string& address) { failures_.erase(address); }

private:
    struct Failures {
        int count = 0;
        int unlogged = 0;
        bool waiting = false;
        std::optional<Clock::time_point> logged;
    };
    static constexpr std::size_t MaxSessions = 256;
    static constexpr std::size_t MaxOpenSessionsPerAddress = 8;
    static constexpr std::size_t MaxAddresses = 4096;

    std::optional<PasswordCheck> password_;
    std::function<void(const std::string&)> log_;
    struct Stored {
        std::string csrf;
        Clock::time_point expires;
        std::string address;
    };
    // The oldest session of address, or of the address that holds the most when address is empty.
    std::map<std::string, Stored>::iterator Oldest(const std::string& address);
    std::map<std::string, Stored> sessions_; // by a digest of the token, so lookups leak nothing
    std::map<std::string, Failures> failures_;
};

} // namespace sonrel
