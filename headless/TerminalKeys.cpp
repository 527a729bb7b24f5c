#include "headless/TerminalKeys.h"

#include <unistd.h>
#include <utility>

namespace sonrel {

namespace {

constexpr char Escape = '\x1b';
// Keys typed in the first moments after `fg` echo until the player has taken them.
constexpr int ForegroundWatchMs = 100;

} // namespace

std::vector<Key> TakeKeys(std::string& pending) {
    std::vector<Key> keys;
    std::size_t at = 0;
    while (at < pending.size()) {
        const char c = pending[at];
        if (c != Escape) {
            if (c == ' ')
                keys.push_back(Key::PlayStop);
            else if (c == 'q' || c == 'Q')
                keys.push_back(Key::Quit);
            else if (c == '-' || c == '9')
                keys.push_back(Key::VolumeDown);
            else if (c == '+' || c == '0')
                keys.push_back(Key::VolumeUp);
            ++at;
            continue;
        }
        // Arrows come as ESC [ C or, in the terminal's application mode, ESC O C.
        if (at + 1 < pending.size() && pending[at + 1] != '[' && pending[at + 1] != 'O') {
            ++at; // a lone Escape
            continue;
        }
        if (pending.size() - at < 3)
            break;
        if (pending[at + 2] == 'D')
            keys.push_back(Key::SeekBack);
        else if (pending[at + 2] == 'C')
            keys.push_back(Key::SeekForward);
        at += 3;
    }
    pending.erase(0, at);
    return keys;
}

TerminalKeys::TerminalKeys(std::function<void(Key)> onKey) : onKey_(std::move(onKey)) {
    notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    notifier_->setEnabled(false);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
    foregroundWatch_.setInterval(ForegroundWatchMs);
    QObject::connect(&foregroundWatch_, &QTimer::timeout, [this] { Take(); });
    foregroundWatch_.start();
    Take();
}

TerminalKeys::~TerminalKeys() {
    Release();
}

void TerminalKeys::Take() {
    if (taken_ || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp() ||
        ::tcgetattr(STDIN_FILENO, &saved_) != 0)
        return;
    termios raw = saved_;
    // Keys arrive one by one and unechoed; Ctrl+C, Ctrl+\ and Ctrl+Z still raise their signals.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    taken_ = true;
    notifier_->setEnabled(true);
    foregroundWatch_.stop();
}

void TerminalKeys::Release() {
    if (!taken_)
        return;
    notifier_->setEnabled(false);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    taken_ = false;
    foregroundWatch_.start();
}

void TerminalKeys::Read() {
    char bytes[64];
    const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) {
        notifier_->setEnabled(false); // the terminal is gone; SIGHUP follows
        return;
    }
    pending_.append(bytes, static_cast<std::size_t>(got));
    for (const Key key : TakeKeys(pending_))
        onKey_(key);
}

} // namespace sonrel
