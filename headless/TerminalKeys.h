#pragma once
// The headless player's keys on a terminal: space plays or stops, the left and right arrows are
// the seek buttons, - and + (or 9 and 0) turn the volume down and up, q quits. The keys are taken,
// with the terminal in raw mode, only while the process is in the terminal's foreground; the
// terminal gets its settings back when they are released. A process in the background that touched
// the terminal would be stopped. A shell's `fg` may bring a running job to the foreground without
// a signal, so the foreground is looked at a few times a second while the keys are not taken.

#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <termios.h>
#include <vector>

namespace sonrel {

enum class Key { PlayStop, SeekBack, SeekForward, VolumeDown, VolumeUp, Quit };

// Takes the keys whole in pending from its front and leaves an unfinished escape sequence there.
std::vector<Key> TakeKeys(std::string& pending);

class TerminalKeys {
public:
    // Only for a standard input that is a terminal. Takes the keys if it can.
    explicit TerminalKeys(std::function<void(Key)> onKey);
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Takes the keys if the process is in the terminal's foreground and has not taken them yet.
    void Take();
    // Gives the terminal back the settings it had when the keys were taken.
    void Release();

private:
    void Read();

    std::function<void(Key)> onKey_;
    bool taken_ = false;
    termios saved_{};
    std::string pending_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer foregroundWatch_;
};

} // namespace sonrel
