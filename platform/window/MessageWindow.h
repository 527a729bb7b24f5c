#pragma once
// A hidden window that is never shown: messages posted to it from any thread are handled on the
// GUI thread by its handler, also while a modal dialog runs its own loop. On Windows it is a real
// message-only window (MessageWindowWin32.cpp).

#include <cstdint>
#include <functional>
#ifdef _WIN32
#include <windows.h>
#endif

namespace sonrel {

#ifdef _WIN32
using ::HWND;
using ::LPARAM;
using ::LRESULT;
using ::UINT;
using ::WPARAM;
// A handle as the number a message or a callback argument carries.
template <typename Handle> std::uintptr_t HandleValue(Handle handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}
#else
// Handles are never reused, so a message posted to a destroyed window can be recognised and
// dropped.
using HWND = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
inline std::uintptr_t HandleValue(std::uint32_t handle) {
    return handle;
}
#endif

struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

using WindowHandler = std::function<void(TMessage&)>;

// The calling thread becomes the GUI thread: on Linux it needs a QCoreApplication (or QApplication).
HWND AllocateHWnd(WindowHandler handler);
// Messages still on their way to the window are dropped and never reach its handler.
void DeallocateHWnd(HWND window);
#ifdef _WIN32
// The system's own, which do what the declarations below say.
using ::DefWindowProcW;
using ::PostMessageW;
using ::SendMessageW;
#else
// Safe from any thread, also for a window destroyed meanwhile (then returns false).
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the window's handler at once on the calling thread and returns its result (0 for a window
// that does not exist).
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
#endif
// Hands the messages posted to the calling thread's windows so far to their handlers, for a thread
// that runs no loop of its own (a test, a program without a window).
void ProcessPendingMessages();

} // namespace sonrel
