#pragma once
// For the programs the playback benchmark starts: an application that stamps the moment its
// window is first on screen, and a reader of one-line commands from standard input.

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <string>
#include <unistd.h>

namespace sonrel::bench {

// Calls back once the watched window has been exposed and painted in full: at the end of the
// first expose or update request that painted it, when its backing store has been flushed.
class FirstExposeApplication : public QApplication {
public:
    using QApplication::QApplication;

    void Watch(QWidget* window, std::function<void(std::int64_t shownNs)> onShown) {
        watched_ = window;
        onShown_ = std::move(onShown);
    }

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool toWatched =
            watched_ != nullptr && (receiver == watched_ || receiver == watched_->windowHandle());
        const bool handled = QApplication::notify(receiver, event);
        if (toWatched && type == QEvent::Paint)
            painted_ = true;
        if (toWatched && painted_ && onShown_ &&
            (type == QEvent::Expose || type == QEvent::UpdateRequest)) {
            const std::int64_t shownNs = NowNs();
            auto onShown = std::move(onShown_);
            onShown_ = nullptr;
            onShown(shownNs);
        }
        return handled;
    }

private:
    QWidget* watched_ = nullptr;
    bool painted_ = false;
    std::function<void(std::int64_t)> onShown_;
};

// Hands each line of standard input to a handler on the GUI thread; quits at the end of input.
// Reads nothing before Listen(), so a driver given no input still shows its window before quitting.
class CommandReader {
public:
    explicit CommandReader(std::function<void(const std::string& line)> onLine)
        : notifier_(STDIN_FILENO, QSocketNotifier::Read), onLine_(std::move(onLine)) {
        notifier_.setEnabled(false);
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { ReadAvailable(); });
    }

    void Listen() { notifier_.setEnabled(true); }

private:
    void ReadAvailable() {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            notifier_.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            onLine_(line);
        }
    }

    QSocketNotifier notifier_;
    std::function<void(const std::string&)> onLine_;
    std::string pending_;
};

// Every line a driver writes goes out at once, as the benchmark waits for it.
inline void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace sonrel::bench
