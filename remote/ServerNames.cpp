/*
 * Decides whether a Host header names this server and whether an Origin is its own page's. Names
 * splits Host with SplitHost, tries the configured names first, then the address and port the
 * connection arrived at. Text is lowercased before it is compared, and a Host that does not parse
 * matches nothing. OwnOrigin compares strings alone, so it relies on Names having accepted the
 * host.
 */
#include "remote/ServerNames.h"

#include "platform/net/Addresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <optional>

namespace sonrel {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // which is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

struct HostPort {
    std::string name; // lower case; an IPv6 address without its brackets
    std::optional<std::uint16_t> port;
};

// NAME, NAME:PORT, [IPV6] or [IPV6]:PORT; nothing when it is none of them.
std::optional<HostPort> SplitHost(std::string_view host) {
    HostPort split;
    std::string_view rest;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        split.name = Lower(host.substr(1, close - 1));
        rest = host.substr(close + 1);
    } else {
        const auto colon = host.find(':');
        split.name = Lower(host.substr(0, colon));
        // The colon stays in rest, as in the bracketed form: box:8080 leaves :8080. IPv6 without
        // brackets fails here or below: ::1 gives an empty name, fe80::1 the port text :1.
        rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (split.name.empty())
        return std::nullopt;
    if (rest.empty())
        return split;
    if (!rest.starts_with(':') || rest.size() == 1)
        return std::nullopt;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), port);
    // The range is checked before the cast, which would turn 65536 into 0; the end test refuses
    // 80x.
    if (error != std::errc() || end != rest.data() + rest.size() || port > 65535)
        return std::nullopt;
    split.port = static_cast<std::uint16_t>(port);
    return split;
}

// The same address, however each is written.
bool SameAddress(const std::string& a, const std::string& b) {
    in6_addr first{}, second{};
    const int family = a.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (family != (b.find(':') != std::string::npos ? AF_INET6 : AF_INET))
        return false;
    // An IPv4 address fills just the first 4 bytes. A host name such as localhost does not parse,
    // so it equals nothing.
    return ::inet_pton(family, a.c_str(), &first) == 1 &&
           ::inet_pton(family, b.c_str(), &second) == 1 &&
           std::memcmp(&first, &second, family == AF_INET6 ? 16 : 4) == 0;
}

} // namespace

ServerNames::ServerNames(std::vector<std::string> names, bool tls) : tls_(tls) {
    for (const std::string& name : names)
        names_.push_back(Lower(name));
}

bool ServerNames::Names(std::string_view host, const std::string& local,
                        std::uint16_t localPort) const {
    const std::optional<HostPort> split = SplitHost(host);
    if (!split)
        return false;
    for (const std::string& name : names_) {
        const std::optional<HostPort> given = SplitHost(name);
        if (given && given->name == split->name && (!given->port || given->port == split->port))
            return true;
    }
    // Clients leave the scheme's default port out of Host, so it is filled in before the
    // comparison.
    const std::uint16_t port = split->port.value_or(tls_ ? 443 : 80);
    if (port != localPort)
        return false;
    if (SameAddress(split->name, local))
        return true;
    return IsLoopback(local) &&
           (split->name == "localhost" || split->name == "127.0.0.1" || split->name == "::1");
}

bool ServerNames::OwnOrigin(std::string_view origin, std::string_view host) {
    const std::string lower = Lower(origin);
    const std::string own = Lower(host);
    return lower == "http://" + own || lower == "https://" + own;
}

} // namespace sonrel
