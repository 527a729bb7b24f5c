#include "platform/window/MessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <mutex>

namespace sonrel {
namespace {

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
        : QEvent(Type()), window(window), message{msg, wParam, lParam, 0} {}

    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    HWND window;
    TMessage message;
};

// Receives every posted message on the GUI thread and hands it to its window's handler.
class Dispatcher : public QObject {
public:
    bool event(QEvent* event) override;
};

struct Registry {
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<WindowHandler>> handlers;
    HWND lastWindow = 0;
    QPointer<Dispatcher> dispatcher;
};

// Never destroyed, so device threads may still post while the process exits.
Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

std::shared_ptr<WindowHandler> FindHandler(HWND window) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.handlers.find(window);
    return found == registry.handlers.end() ? nullptr : found->second;
}

bool Dispatcher::event(QEvent* event) {
    if (event->type() != WindowMessageEvent::Type())
        return QObject::event(event);
    auto* posted = static_cast<WindowMessageEvent*>(event);
    // A copy of the handler keeps it alive while it runs, even if it destroys its own window.
    if (const std::shared_ptr<WindowHandler> handler = FindHandler(posted->window))
        (*handler)(posted->message);
    return true;
}

} // namespace

HWND AllocateHWnd(WindowHandler handler) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    if (registry.dispatcher.isNull()) {
        // Parented to the application, so it lives on the GUI thread and goes with the application.
        registry.dispatcher = new Dispatcher;
        registry.dispatcher->setParent(QCoreApplication::instance());
    }
    const HWND window = ++registry.lastWindow;
    registry.handlers.emplace(window, std::make_shared<WindowHandler>(std::move(handler)));
    return window;
}

void DeallocateHWnd(HWND window) {
    std::shared_ptr<WindowHandler> handler;
    {
        Registry& registry = TheRegistry();
        const std::lock_guard lock(registry.mutex);
        const auto found = registry.handlers.find(window);
        if (found == registry.handlers.end())
            return;
        handler = std::move(found->second);
        registry.handlers.erase(found);
    }
    // The handler is destroyed here, outside the lock, in case its captures post or deallocate.
}

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    if (!registry.handlers.contains(window) || registry.dispatcher.isNull())
        return false;
    QCoreApplication::postEvent(registry.dispatcher.data(),
                                new WindowMessageEvent(window, msg, wParam, lParam));
    return true;
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    const std::shared_ptr<WindowHandler> handler = FindHandler(window);
    if (!handler)
        return 0;
    TMessage message{msg, wParam, lParam, 0};
    (*handler)(message);
    return message.Result;
}

LRESULT DefWindowProc(HWND /*window*/, UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    return 0;
}

void ProcessPendingMessages() {
    QCoreApplication::processEvents();
}

} // namespace sonrel
