#pragma once
// The headless player's keys on a terminal: space plays or stops, the left and right arrows are
// the seek buttons, q quits. The terminal is in raw mode while this lives, and restored after.

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>
#include <termios.h>
#include <vector>

namespace sonrel {

enum class Key { PlayStop, SeekBack, SeekForward, Quit };

// Takes the keys whole in pending from its front and leaves an unfinished escape sequence there.
std::vector<Key> TakeKeys(std::string& pending);

class TerminalKeys {
public:
    // Only for a standard input that is a terminal.
    explicit TerminalKeys(std::function<void(Key)> onKey);
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

private:
    void Read();

    std::function<void(Key)> onKey_;
    termios saved_{};
    std::string pending_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace sonrel
