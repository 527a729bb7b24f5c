#include "platform/net/HostLookup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace sonrel {

namespace {

// What getaddrinfo gives for host and port; empty, with `error` set, when nothing.
std::vector<HostAddress> Resolve(const std::string& host, std::uint16_t port, int flags,
                                 std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::vector<HostAddress> addresses;
    for (const addrinfo* a = result == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
        HostAddress address{a->ai_family, a->ai_socktype, a->ai_protocol, {}, a->ai_addrlen};
        std::memcpy(&address.address, a->ai_addr,
                    std::min<std::size_t>(a->ai_addrlen, sizeof address.address));
        addresses.push_back(address);
    }
    if (found != nullptr)
        ::freeaddrinfo(found);
    error = result == 0 ? "no address" : ::gai_strerror(result);
    return addresses;
}

} // namespace

// One call to the resolver; its eventfd turns readable once the answer is in.
struct HostLookup::Lookup {
    Lookup() : doneFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Lookup() {
        if (doneFd >= 0)
            ::close(doneFd);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    void Run(const std::string& host, std::uint16_t port) {
        std::string error;
        std::vector<HostAddress> addresses = Resolve(host, port, 0, error);
        {
            const std::lock_guard lock(mutex);
            this->addresses = std::move(addresses);
            this->error = std::move(error);
            done = true;
        }
        const std::uint64_t one = 1;
        while (::write(doneFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    const int doneFd;
    std::mutex mutex;
    bool done = false;
    std::vector<HostAddress> addresses;
    std::string error;
};

// An address given as numbers needs no resolver, now or after a failure.
HostLookup::HostLookup(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port),
      numeric_(Resolve(host_, port_, AI_NUMERICHOST, lastError_)) {
    const std::lock_guard lock(mutex_);
    known_ = numeric_;
    if (known_.empty())
        StartLocked();
}

HostLookup::~HostLookup() = default;

void HostLookup::StartLocked() {
    if (underWay_)
        return;
    auto lookup = std::make_shared<Lookup>();
    // Detached: a resolver that never answers keeps only this thread and its own copy.
    std::thread([lookup, host = host_, port = port_] { lookup->Run(host, port); }).detach();
    underWay_ = std::move(lookup);
}

void HostLookup::CollectLocked() {
    if (!underWay_)
        return;
    const std::lock_guard lock(underWay_->mutex);
    if (!underWay_->done)
        return;
    if (!underWay_->addresses.empty())
        known_ = std::move(underWay_->addresses);
    lastError_ = underWay_->error;
    underWay_.reset();
}

std::vector<HostAddress> HostLookup::Addresses(Clock::time_point until, int wakeFd,
                                               std::string& reason) {
    std::shared_ptr<Lookup> waitingFor;
    {
        const std::lock_guard lock(mutex_);
        CollectLocked();
        if (!known_.empty())
            return known_;
        StartLocked();
        waitingFor = underWay_;
    }
    pollfd fds[] = {{waitingFor->doneFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (int ready = 0; ready == 0 || (ready < 0 && errno == EINTR);) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            break;
        ready = ::poll(fds, wakeFd >= 0 ? 2 : 1,
                       static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    }
    const std::lock_guard lock(mutex_);
    CollectLocked();
    if (known_.empty())
        reason = host_ + ": " + (underWay_ ? "the name server has not answered yet" : lastError_);
    return known_;
}

void HostLookup::Failed() {
    const std::lock_guard lock(mutex_);
    CollectLocked();
    if (numeric_.empty())
        StartLocked();
}

} // namespace sonrel
