/*
 * Brings signals from handler context into Qt's event loop. The handler writes the signal number
 * as one byte, and a notifier on the pipe's read end has Drain pass each byte to the callback. The
 * pipe is global, so only one StopSignals can be in use at a time.
 */
#include "headless/StopSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace sonrel {

namespace {

constexpr std::array TakenSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

// One pipe for the process: signal handlers are process-wide.
int signalPipe[2] = {-1, -1};

void WriteSignal(int signal) {
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    // Non-blocking at both ends: the handler must not hang on a full pipe, and Drain's loop ends
    // when read finds it empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the signal pipe");
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = WriteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : TakenSignals)
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
    // The handlers go first, then the notifier, then the descriptors, so none of them uses a
    // closed pipe.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal : TakenSignals)
        ::sigaction(signal, &action, nullptr);
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void StopSignals::Suspend() {
    // The installed handler would only queue another byte, so the default action is in place just
    // for the raise.
    struct sigaction ours {};
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    ::sigaction(SIGTSTP, &stop, &ours);
    // The kernel drops this stop for a process group that no shell could continue.
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

void StopSignals::Drain() {
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1)
        onSignal_(byte);
}

} // namespace sonrel
