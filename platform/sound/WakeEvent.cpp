/*
 * Wakes a poll by adding to an eventfd counter, which a single read sets back to zero.
 */
#include "platform/sound/WakeEvent.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sonrel {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeEvent::Signal() {
    if (fd_ < 0)
        return;
    // Set before the write, so a waiter the eventfd wakes can already see it.
    woken_ = true;
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeEvent::Drain() {
    if (fd_ < 0)
        return;
    std::uint64_t count = 0;
    // Three undrained signals read as 3 at once; a zero counter gives EAGAIN, which ends the loop.
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

} // namespace sonrel
