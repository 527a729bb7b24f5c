#include "platform/service/ServiceNotifier.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace sonrel {

namespace {

// The watchdog's period in microseconds when it is asked of this process, else 0.
long long WatchdogMicroseconds() {
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (!usec)
        return 0;
    // The manager names the process it watches, so a child that inherited the variable keeps quiet.
    if (const char* pid = std::getenv("WATCHDOG_PID"); pid && std::atoll(pid) != ::getpid())
        return 0;
    return std::max(0LL, std::atoll(usec));
}

} // namespace

ServiceNotifier::ServiceNotifier() {
    const char* name = std::getenv("NOTIFY_SOCKET");
    const std::size_t length = name ? std::strlen(name) : 0;
    if (length < 2 || length >= sizeof address_.sun_path || (name[0] != '/' && name[0] != '@'))
        return;
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, name, length);
    if (name[0] == '@')
        address_.sun_path[0] = '\0'; // an abstract name
    addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return;
    if (const long long period = WatchdogMicroseconds(); period > 0) {
        watchdog_.setTimerType(Qt::PreciseTimer);
        watchdog_.setInterval(std::chrono::milliseconds(std::max(1LL, period / 2000)));
        QObject::connect(&watchdog_, &QTimer::timeout, [this] { Send("WATCHDOG=1"); });
        watchdog_.start();
    }
}

ServiceNotifier::~ServiceNotifier() {
    if (socket_ >= 0)
        ::close(socket_);
}

void ServiceNotifier::Ready() {
    Send("READY=1");
}

// A manager that does not read its socket costs a ping, never a wait.
void ServiceNotifier::Send(std::string_view state) {
    if (socket_ < 0)
        return;
    ::sendto(socket_, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address_), addressLength_);
}

} // namespace sonrel
