/*
 * Keeps sign-in sessions and failed password guesses in memory, both tied to the caller's address.
 * With a password, an attempt runs through GuessRefused, then PasswordMatches, then OpenSession or
 * Failed; after Failed the address stays refused until FailureAnswered. The caller passes in the
 * time, and no timer runs here: old sessions and faded failures are dropped only in the course of
 * later calls. Calls must not overlap, as the tables change without a lock.
 */
#include "remote/Access.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cmath>

namespace sonrel {

namespace {

// The 32 random bytes become 43 characters of letters, digits, "-" and "_", which need no escaping
// in a cookie.
std::string RandomToken() {
    std::array<quint32, 8> words{}; // 256 bits
    QRandomGenerator::system()->generate(words.begin(), words.end());
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string TokenKey(const std::string& token) {
    return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256)
        .toStdString();
}

} // namespace

Access::Access(std::optional<PasswordCheck> password, std::function<void(const std::string&)> log)
    : password_(std::move(password)), log_(std::move(log)) {}

bool Access::PasswordMatches(std::string_view given) const {
    // Without a password this is false for every input, so PasswordNeeded has to be asked
    // separately.
    return password_ && password_->Matches(given);
}

Access::Session Access::OpenSession(const std::string& address, Clock::time_point now) {
    // Expired sessions go first, so that they neither count towards the limits below nor cost a
    // live session its place.
    std::erase_if(sessions_, [now](const auto& entry) { return entry.second.expires <= now; });
    // An address that holds 8 sessions loses its oldest before the new one is added, so it still
    // holds 8 afterwards.
    if (!PasswordNeeded() &&
        std::count_if(sessions_.begin(), sessions_.end(), [&address](const auto& entry) {
            return entry.second.address == address;
        }) >= static_cast<std::ptrdiff_t>(MaxOpenSessionsPerAddress))
        sessions_.erase(Oldest(address));
    // When the table is full, the address with the most sessions gives one up, so a caller who
    // opens many displaces its own first.
    if (sessions_.size() >= MaxSessions)
        sessions_.erase(Oldest({}));
    Session session{RandomToken(), RandomToken()};
    sessions_[TokenKey(session.token)] = {session.csrf, now + SessionLifetime, address};
    return session;
}

// Every session lasts equally long from its opening, so the earliest expiry marks the oldest.
// Returns end() when nothing matches, which must not be erased; the counts checked in OpenSession
// rule that out.
std::map<std::string, Access::Stored>::iterator Access::Oldest(const std::string& address) {
    std::string holder = address;
    if (holder.empty()) {
        std::map<std::string, std::size_t> held;
        std::size_t most = 0;
        for (const auto& [key, stored] : sessions_)
            if (++held[stored.address] > most) {
                most = held[stored.address];
                holder = stored.address;
            }
    }
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (it->second.address == holder &&
            (oldest == sessions_.end() || it->second.expires < oldest->second.expires))
            oldest = it;
    return oldest;
}

std::optional<std::string> Access::SessionCsrf(const std::string& token, Clock::time_point now) {
    if (token.empty())
        return std::nullopt;
    const auto found = sessions_.find(TokenKey(token));
    if (found == sessions_.end())
        return std::nullopt;
    // A lookup does not extend the session: it ends 12 hours after it was opened, however much it
    // is used.
    if (found->second.expires <= now) {
        sessions_.erase(found);
        return std::nullopt;
    }
    return found->second.csrf;
}

// Halves the score per half-life: a score of 4 left alone for 20 minutes counts as 4 * 2^-2 = 1.
double Access::Decayed(const Failures& failures, Clock::time_point now) {
    const std::chrono::duration<double> since = now - failures.updated;
    return failures.score * std::exp2(-since / FailureHalfLife);
}

std::optional<std::string> Access::GuessRefused(const std::string& address, Clock::time_point now) {
    // Only looks, so that asking does not fill the table with addresses that have never failed.
    const Failures* failures = FailuresOf(address, false, now);
    if (failures != nullptr && failures->waiting)
        return "Too many failed sign-ins: wait for the last answer";
    const std::chrono::duration<double> since = now - guessesCounted_;
    // Refills the allowance for the time since the last count, up to 20; from 0, half a second
    // gives the one guess needed. Nothing is spent here, only in Failed, so right passwords cost
    // nothing.
    guesses_ = std::min(GuessBurst, guesses_ + since.count() * GuessesPerSecond);
    guessesCounted_ = now;
    // Refused whether right or wrong, or the answer would tell a flood which guess was right.
    if (guesses_ < 1)
        return "Too many failed sign-ins from everywhere: try again in a few seconds";
    return std::nullopt;
}

std::chrono::milliseconds Access::Failed(const std::string& address, Clock::time_point now) {
    Failures& failures = *FailuresOf(address, true, now);
    // The old score is decayed before updated moves on, or the time since the last failure would
    // be lost. Failures in quick succession wait about 250, 500, 1000 ms and so on, reaching the
    // 16-second limit at a score of 7. The exponent is capped so that the rounding below stays in
    // range.
    failures.score = Decayed(failures, now) + 1;
    failures.updated = now;
    failures.waiting = true;
    guesses_ = std::max(0.0, guesses_ - 1);
    LogFailure(address, now);
    const double delay = std::chrono::duration<double, std::milli>(FirstFailureDelay).count() *
                         std::exp2(std::min(failures.score - 1, 16.0));
    return std::min(std::chrono::milliseconds(std::llround(delay)), MaxFailureDelay);
}

void Access::FailureAnswered(const std::string& address) {
    const auto found = failures_.find(address);
    // An address waiting is never dropped from the table: one not there failed with the crowd.
    (found != failures_.end() ? found->second : crowd_).waiting = false;
}

Access::Failures* Access::FailuresOf(const std::string& address, bool add, Clock::time_point now) {
    if (const auto found = failures_.find(address); found != failures_.end())
        return &found->second;
    // Only a full table is swept, and only for an address about to be added. A single failure
    // fades below 1/256 just after 80 minutes, eight half-lives.
    if (failures_.size() >= MaxAddresses && add)
        std::erase_if(failures_, [now](const auto& entry) {
            return !entry.second.waiting && Decayed(entry.second, now) < FadedScore;
        });
    if (failures_.size() < MaxAddresses)
        return add ? &failures_[address] : nullptr;
    return &crowd_;
}

void Access::LogFailure(const std::string& address, Clock::time_point now) {
    ++unlogged_;
    if (unloggedAddresses_.size() < MaxAddresses)
        unloggedAddresses_.insert(address);
    else
        unloggedMore_ = unloggedMore_ || !unloggedAddresses_.contains(address);
    // The first failure is logged at once; later ones are only counted until a failure arrives
    // after the interval has passed. With 30 more in the first minute and one at 61 seconds, the
    // second line reports 31.
    if (logged_ && now - *logged_ < LogInterval)
        return;
    const std::size_t addresses = unloggedAddresses_.size();
    log_(std::to_string(unlogged_) + " failed sign-in" + (unlogged_ == 1 ? "" : "s") + " from " +
         (addresses == 1
              ? *unloggedAddresses_.begin()
              : (unloggedMore_ ? "over " : "") + std::to_string(addresses) + " addresses"));
    logged_ = now;
    unlogged_ = 0;
    unloggedAddresses_.clear();
    unloggedMore_ = false;
}

} // namespace sonrel
