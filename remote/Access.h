#pragma once
// Who may use the remote: sessions that the page signs in to (a cookie and a CSRF token), the
// password that scripts send as a bearer, and the throttle on guessing it: a growing delay after
// each failed sign-in from an address, forgotten only with time, and a bound on guesses from all
// addresses together. A session already signed in never meets the throttle. Without a password
// (loopback only) every caller may open a session.

#include "remote/Password.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace sonrel {

class Access {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::hours SessionLifetime{12};
    static constexpr std::chrono::milliseconds FirstFailureDelay{250};
    static constexpr std::chrono::milliseconds MaxFailureDelay{16000};
    static constexpr std::chrono::minutes LogInterval{1};
    static constexpr std::chrono::minutes FailureHalfLife{10};
    static constexpr double GuessBurst = 20;      // failed guesses in all before the bound sets in
    static constexpr double GuessesPerSecond = 2; // in all, once the burst is spent

    struct Session {
        std::string token; // the cookie's value
        std::string csrf;  // what each change it asks for must carry
    };

    // log gets one line about failed sign-ins per minute at most, however many addresses send them.
    Access(std::optional<PasswordCheck> password, std::function<void(const std::string&)> log);

    bool PasswordNeeded() const { return password_.has_value(); }
    bool PasswordMatches(std::string_view given) const;

    // Without a password an address holds a few sessions at most, its oldest going first, so that
    // no caller can push the operator's session out by opening more.
    Session OpenSession(const std::string& address, Clock::time_point now);
    // The CSRF token of the session whose cookie is token, while it lasts.
    std::optional<std::string> SessionCsrf(const std::string& token, Clock::time_point now);

    // Why a password may not be tried from address now (the answer is 429), or nothing.
    std::optional<std::string> GuessRefused(const std::string& address, Clock::time_point now);
    // A failed sign-in from address, counted against the bound in all: how long its answer waits,
    // twice as long as the last one's when they come close together.
    std::chrono::milliseconds Failed(const std::string& address, Clock::time_point now);
    // The delayed answer to address has gone out.
    void FailureAnswered(const std::string& address);

private:
    struct Failures {
        double score = 0; // failures, each halved every FailureHalfLife since it came
        Clock::time_point updated;
        bool waiting = false; // its last failure's answer has not gone out yet
    };
    static constexpr std::size_t MaxSessions = 256;
    static constexpr std::size_t MaxOpenSessionsPerAddress = 8;
    static constexpr std::size_t MaxAddresses = 4096;
    static constexpr double FadedScore = 1.0 / 256; // failures so old that they no longer count

    static double Decayed(const Failures& failures, Clock::time_point now);
    // The failures counted for address: its own, or, once the table is full of addresses still
    // held back, those of all the addresses it has no room for, held back as one.
    Failures* FailuresOf(const std::string& address, bool add, Clock::time_point now);
    void LogFailure(const std::string& address, Clock::time_point now);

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
    Failures crowd_;
    double guesses_ = GuessBurst; // failures left to spend, refilled at GuessesPerSecond
    Clock::time_point guessesCounted_{};
    std::optional<Clock::time_point> logged_;
    int unlogged_ = 0;
    std::set<std::string> unloggedAddresses_; // at most MaxAddresses, then only counted
    bool unloggedMore_ = false;
};

} // namespace sonrel
