// Message windows: the stand-in for hidden utility windows, posted window
// messages and window timers. A window belongs to the thread that made it;
// its window procedure runs there, from that thread's Qt event loop.
#pragma once

#include <cstdint>
#include <functional>

using UINT = std::uint32_t;
using WPARAM = std::uint32_t;
using LPARAM = std::int32_t;
using LRESULT = std::int32_t;
using UINT_PTR = std::uintptr_t;
// 0 is never a window.
using HWND = std::uintptr_t;

constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// The window-message record: number, parameters and the result the window
// procedure leaves for the sender.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage&)>;

// Creates a hidden window on the calling thread (which needs a
// QCoreApplication) whose procedure is `proc`.
HWND AllocateHWnd(TWndMethod proc);
// Destroys the window; its pending messages and timers go with it.
// Call on the window's thread.
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);

// Queues a message for the window; callable from any thread. False when the
// window does not exist.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a task that runs on the window's thread, in order with the messages
// posted to it, and is dropped with the window. Callable from any thread.
bool PostTask(HWND wnd, std::function<void()> task);
// Calls the window procedure at once, on the calling thread (the window's).
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Starts (or restarts) a timer that delivers WM_TIMER with `id` in wParam
// every `elapseMs`. Returns `id`, or 0 on failure. Call on the window's thread.
UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapseMs);
bool KillTimer(HWND wnd, UINT_PTR id);

// What a window procedure does with a message it does not handle.
LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Runs `work` once on the calling thread before its event loop next waits,
// at the latest when the next pass begins, without waking the loop: for work
// a pass gathers, such as handing buffered sends to the kernel once before
// the thread waits. False, and `work` is dropped, when the thread has no
// window or no event loop.
bool RunBeforeWait(std::function<void()> work);

// Handles the messages pending for the calling thread. Cheap when nothing was
// posted and the last full pass is less than a couple of milliseconds old:
// socket readiness, timers and input are then picked up by the next pass.
void ProcessMessages();
// Waits until something arrives for the thread (or `maxMs` pass) and
// handles it. For loops that cannot make progress until an event comes.
void WaitMessage(int maxMs);
