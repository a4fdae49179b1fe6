// The process's message windows: each window's procedure and timers, and the
// table that maps handles to windows and each thread to its queue.
#pragma once

#include "platform/messages.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QTimerEvent;

namespace message_window __attribute__((visibility("hidden"))) {

class ThreadQueue;
struct Posted;

// One message window. It lives on the thread that made it; everything but
// the count of what is posted to it is used there only.
class Window final : public QObject {
public:
    Window(HWND handle, TWndMethod proc, std::shared_ptr<ThreadQueue> queue);

    void Dispatch(TMessage& m)
    {
        if (proc_)
            proc_(m);
    }
    // A posted message or task, then the ticks held back for it.
    void Deliver(Posted& item);

    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    bool KillTimer(UINT_PTR id);

    const HWND handle;
    const std::shared_ptr<ThreadQueue> queue;
    std::atomic<int> pending{0}; // posted to this window, not yet taken

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    TWndMethod proc_;
    std::map<UINT_PTR, int> timers_; // caller's id -> Qt timer id
};

// Queues a message (empty `task`) or a task for the window, under the
// table's lock so that the window cannot go meanwhile; from any thread.
// False when there is no such window.
bool PostTo(HWND wnd, const TMessage& message, std::function<void()> task);

// The window, or nullptr. Safe to use only on the window's own thread.
Window* Find(HWND wnd);

// The calling thread's queue, or nullptr when it has no window.
std::shared_ptr<ThreadQueue> QueueOfThisThread();

} // namespace message_window
