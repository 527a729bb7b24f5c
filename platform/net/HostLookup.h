#pragma once
// A host's addresses, looked up where nobody waits: each lookup runs on a thread of its own, and
// what it found serves every later connection until one fails; only then is the resolver asked
// again, while the addresses it gave go on being tried. A resolver that never answers holds up
// no caller for longer than the caller chose.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace sonrel {

struct HostAddress {
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t size = 0;
};

class HostLookup {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the first lookup at once.
    HostLookup(std::string host, std::uint16_t port);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // The addresses known; with none known yet, waits for the lookup under way until `until` or
    // until `wakeFd` is readable. Empty, with `reason` for a user to read, when none are known.
    std::vector<HostAddress> Addresses(Clock::time_point until, int wakeFd, std::string& reason);
    // None of the addresses served: asks the resolver again, in the background.
    void Failed();

private:
    struct Lookup;
    void StartLocked();
    void CollectLocked();

    const std::string host_;
    const std::uint16_t port_;
    std::string lastError_;
    const std::vector<HostAddress> numeric_; // the host's own, when it is an address
    std::mutex mutex_;
    std::shared_ptr<Lookup> underWay_; // shared with its thread, which may outlive this
    std::vector<HostAddress> known_;
};

} // namespace sonrel
