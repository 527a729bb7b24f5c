#pragma once
// A hidden window that is never shown: messages posted to it from any thread are handled on the
// GUI thread by its handler, also while a modal dialog runs its own loop.

#include <cstdint>
#include <functional>

namespace sonrel {

// Handles are never reused, so a message posted to a destroyed window can be recognised and
// dropped.
using HWND = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

using WindowHandler = std::function<void(TMessage&)>;

// Needs a QCoreApplication (or QApplication) on the calling thread, which becomes the GUI thread.
HWND AllocateHWnd(WindowHandler handler);
// Messages still on their way to the window are dropped and never reach its handler.
void DeallocateHWnd(HWND window);
// Safe from any thread, also for a window destroyed meanwhile (then returns false).
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the window's handler at once on the calling thread and returns its result (0 for a window
// that does not exist).
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace sonrel
