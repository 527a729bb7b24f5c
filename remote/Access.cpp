#include "remote/Access.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <algorithm>
#include <array>

namespace sonrel {

namespace {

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
    return password_ && password_->Matches(given);
}

Access::Session Access::OpenSession(const std::string& address, Clock::time_point now) {
    std::erase_if(sessions_, [now](const auto& entry) { return entry.second.expires <= now; });
    if (!PasswordNeeded() &&
        std::count_if(sessions_.begin(), sessions_.end(), [&address](const auto& entry) {
            return entry.second.address == address;
        }) >= static_cast<std::ptrdiff_t>(MaxOpenSessionsPerAddress))
        sessions_.erase(Oldest(address));
    if (sessions_.size() >= MaxSessions)
        sessions_.erase(Oldest({}));
    Session session{RandomToken(), RandomToken()};
    sessions_[TokenKey(session.token)] = {session.csrf, now + SessionLifetime, address};
    return session;
}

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
    if (!failures.logged || now - *failures.logged >= LogInterval) {
        log_(std::to_string(failures.unlogged) + " failed sign-in" +
             (failures.unlogged == 1 ? "" : "s") + " from " + address);
        failures.logged = now;
        failures.unlogged = 0;
    }
    const int doublings = std::min(failures.count - 1, 16);
    return std::min<std::chrono::milliseconds>(FirstFailureDelay * (1LL << doublings),
                                               MaxFailureDelay);
}

void Access::FailureAnswered(const std::string& address) {
    const auto found = failures_.find(address);
    if (found != failures_.end())
        found->second.waiting = false;
}

bool Access::Waiting(const std::string& address) const {
    const auto found = failures_.find(address);
    return found != failures_.end() && found->second.waiting;
}

} // namespace sonrel
