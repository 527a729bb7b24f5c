/*
 * Classifies address text purely by whether inet_pton parses it, so a host name is rejected, not
 * looked up.
 */
#include "platform/net/Addresses.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace sonrel {

bool IsNumericAddress(const std::string& address) {
    // Large enough for either family: an IPv4 parse fills just the first four bytes.
    in6_addr any{};
    const int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    return ::inet_pton(family, address.c_str(), &any) == 1;
}

bool IsLoopback(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace sonrel
