/*
 * Keeps the sign-in state in two maps: sessions under the SHA-256 of their token, and failed
 * sign-ins counted per address. Opening a session first drops expired ones, and a lookup drops the
 * one it finds expired. A failure returns a delay and marks its address as waiting, which
 * FailureAnswered() or Succeeded() ends.
 */
#include "remote/Access.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <algorithm>
#include <array>

namespace sonrel {

namespace {

std::string RandomToken() {
    // The 32 bytes become 43 Base64 characters without padding, all of them allowed in a cookie
    // value.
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
    return password_ && password_->Matches(given);
}

Access::Session Access::OpenSession(Clock::time_point now) {
    std::erase_if(sessions_, [now](const auto& entry) { return entry.second.expires <= now; });
    if (sessions_.size() >= MaxSessions) {
        // All sessions get the same lifetime, so the earliest expiry belongs to the oldest one.
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                             [](const auto& a, const auto& b) {
                                                 return a.second.expires < b.second.expires;
                                             });
        sessions_.erase(oldest);
    }
    Session session{RandomToken(), RandomToken()};
    sessions_[TokenKey(session.token)] = {session.csrf, now + SessionLifetime};
    return session;
}

std::optional<std::string> Access::SessionCsrf(const std::string& token, Clock::time_point now) {
    if (token.empty())
        return std::nullopt;
    const auto found = sessions_.find(TokenKey(token));
    if (found == sessions_.end())
        return std::nullopt;
    // Use does not renew a session: expires stays as OpenSession() set it.
    if (found->second.expires <= now) {
        sessions_.erase(found);
        return std::nullopt;
    }
    return found->second.csrf;
}

std::chrono::milliseconds Access::Failed(const std::string& address, Clock::time_point now) {
    if (failures_.size() >= MaxAddresses && !failures_.contains(address))
        failures_.erase(failures_.begin());
    Failures& failures = failures_[address];
    ++failures.count;
    ++failures.unlogged;
    failures.waiting = true;
    // Failures at 0, 10, 20 and 70 seconds give two lines: one for 1 failure at once, one for 3 at
    // 70 seconds.
    if (!failures.logged || now - *failures.logged >= LogInterval) {
        log_(std::to_string(failures.unlogged) + " failed sign-in" +
             (failures.unlogged == 1 ? "" : "s") + " from " + address);
        failures.logged = now;
        failures.unlogged = 0;
    }
    // The first failure waits 250 ms, the second 500 ms, the seventh 250 * 64 = 16000 ms, which is
    // the cap. Stopping at 16 doublings keeps the shift in range however high the count.
    const int doublings = std::min(failures.count - 1, 16);
    return std::min<std::chrono::milliseconds>(FirstFailureDelay * (1LL << doublings), MaxFailureDelay);
}

void Access::FailureAnswered(const std::string& address) {
    const auto found = failures_.find(address);
    // The record may be gone by now, evicted in Failed() or erased by Succeeded().
    if (found != failures_.end())
        found->second.waiting = false;
}

bool Access::Waiting(const std::string& address) const {
    const auto found = failures_.find(address);
    return found != failures_.end() && found->second.waiting;
}

} // namespace sonrel
