#pragma once
// Tells the service manager that started the program (systemd's notify protocol: one datagram per
// state to the socket NOTIFY_SOCKET names) that it is ready, and, from the event loop of the thread
// that made it, that this loop still turns: WATCHDOG=1 at half of WATCHDOG_USEC, so a loop stuck
// anywhere is killed and started again. Says nothing where no manager asked for it.

#include <QTimer>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

namespace sonrel {

class ServiceNotifier {
public:
    ServiceNotifier(); // reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void Ready();

private:
    void Send(std::string_view state);

    int socket_ = -1;
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
    QTimer watchdog_;
};

} // namespace sonrel
