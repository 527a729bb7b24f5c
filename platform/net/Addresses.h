#pragma once
// Numeric network addresses as the command line takes them, read by the system's own parser.

#include <string>

namespace sonrel {

// An IPv4 address in dotted form, or an IPv6 address (without brackets).
bool IsNumericAddress(const std::string& address);

// True for 127.0.0.0/8 and ::1.
bool IsLoopback(const std::string& address);

} // namespace sonrel
