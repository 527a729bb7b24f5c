// The Windows side of MessageWindow.h: a real message-only window, whose messages the thread that
// made it receives through its message queue.
#include "platform/window/MessageWindow.h"

#include <map>
#include <memory>
#include <mutex>

namespace sonrel {
namespace {

constexpr wchar_t ClassName[] = L"SonrelMessageWindow";

struct Registry {
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<WindowHandler>> handlers;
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

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A copy of the handler keeps it alive while it runs, even if it destroys its own window.
    const std::shared_ptr<WindowHandler> handler = FindHandler(window);
    if (!handler)
        return ::DefWindowProcW(window, msg, wParam, lParam);
    TMessage message{msg, wParam, lParam, 0};
    (*handler)(message);
    return message.Result;
}

void RegisterClassOnce() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = ClassName;
        ::RegisterClassExW(&windowClass);
    });
}

} // namespace

HWND AllocateHWnd(WindowHandler handler) {
    RegisterClassOnce();
    const HWND window = ::CreateWindowExW(0, ClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) {
        Registry& registry = TheRegistry();
        const std::lock_guard lock(registry.mutex);
        registry.handlers.emplace(window, std::make_shared<WindowHandler>(std::move(handler)));
    }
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
    // Messages still queued for it find no handler and are dropped.
    ::DestroyWindow(window);
}

void ProcessPendingMessages() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

} // namespace sonrel
