/*
 * Keeps the process-wide table that leads from a handle to its window and from a thread to the
 * queue its windows share. A post from any thread looks the window up under the table's lock and
 * goes into that queue; Deliver later runs the procedure or task on the window's own thread.
 * Timers are Qt timers of the Window object, and queue->order decides whether a tick runs at once
 * or is held back until Deliver has handled an item. Destroying a window undoes all of this in a
 * fixed order, so that nothing can reach it half gone.
 */
#include "window_table.h"
#include "thread_queue.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include <mutex>
#include <unordered_map>

namespace message_window {
namespace {

// Handles are never reused, so a stale handle finds nothing. Lock order:
// this lock, then a queue's.
std::mutex g_tableMutex;
std::unordered_map<HWND, Window*> g_windows;
HWND g_nextHandle = 0x100;
// Each thread's queue, made with its first window and dropped with its last.
std::unordered_map<QThread*, std::shared_ptr<ThreadQueue>> g_queues;

// Under g_tableMutex.
std::shared_ptr<ThreadQueue> MakeQueueOfThisThread()
{
    // Indexing inserts an empty pointer for a thread seen for the first time, so the test below
    // covers a new thread and a stale queue alike.
    auto& q = g_queues[QThread::currentThread()];
    // A thread that ended with windows left may have had this QThread's
    // address; its queue watches a dispatcher that is gone.
    if (!q || !q->Current())
        q = std::make_shared<ThreadQueue>();
    return q;
}

} // namespace

Window::Window(HWND h, TWndMethod proc, std::shared_ptr<ThreadQueue> q)
    : handle(h), queue(std::move(q)), proc_(std::move(proc))
{
}

void Window::Deliver(Posted& item)
{
    // The procedure may destroy its own window.
    QPointer<Window> alive(this);
    if (item.task) {
        item.task();
    } else {
        // The procedure gets a copy to write its Result into; the queued item keeps what was
        // posted.
        TMessage copy = item.message;
        Dispatch(copy);
    }
    // Both the window and its pending count are read afresh on each round, since the procedure may
    // delete the window or post to it. An id of 0 means that no tick is due, which works because
    // the public SetTimer refuses 0 as an id.
    while (alive) {
        const UINT_PTR id = queue->order.TakeHeld(handle, pending.load() > 0);
        if (id == 0)
            return;
        if (!timers_.contains(id))
            continue;
        TMessage m{WM_TIMER, static_cast<WPARAM>(id), 0, 0};
        Dispatch(m);
    }
}

void Window::timerEvent(QTimerEvent* e)
{
    // The map is keyed by the caller's id, so Qt's id has to be searched for. The loop must end
    // after Dispatch: the procedure may kill this timer or delete the window, and the iterator
    // would then be dead.
    for (const auto& [id, qtId] : timers_) {
        if (qtId != e->timerId())
            continue;
        if (queue->order.TickNow(handle, id, pending.load() > 0)) {
            TMessage m{WM_TIMER, static_cast<WPARAM>(id), 0, 0};
            Dispatch(m);
        }
        return;
    }
}

UINT_PTR Window::SetTimer(UINT_PTR id, UINT elapseMs)
{
    if (auto it = timers_.find(id); it != timers_.end())
        killTimer(it->second);
    // A tick held back from the earlier timer of this id must not be delivered as one of the new
    // timer.
    queue->order.Forget(handle, id);
    int qtId = startTimer(static_cast<int>(elapseMs), Qt::PreciseTimer);
    // Qt returns 0 when it cannot start a timer. The old timer is already stopped by then, so its
    // entry goes too.
    if (qtId == 0) {
        timers_.erase(id);
        return 0;
    }
    timers_[id] = qtId;
    return id;
}

bool Window::KillTimer(UINT_PTR id)
{
    auto it = timers_.find(id);
    if (it == timers_.end())
        return false;
    killTimer(it->second);
    timers_.erase(it);
    queue->order.Forget(handle, id);
    return true;
}

Window* Find(HWND wnd)
{
    std::lock_guard lock(g_tableMutex);
    auto it = g_windows.find(wnd);
    return it == g_windows.end() ? nullptr : it->second;
}

bool PostTo(HWND wnd, const TMessage& message, std::function<void()> task)
{
    std::lock_guard lock(g_tableMutex);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end())
        return false;
    it->second->queue->Post(*it->second, message, std::move(task));
    return true;
}

// The caller's share keeps the queue alive even if the thread's last window goes while it is in
// use.
std::shared_ptr<ThreadQueue> QueueOfThisThread()
{
    std::lock_guard lock(g_tableMutex);
    auto it = g_queues.find(QThread::currentThread());
    return it == g_queues.end() ? nullptr : it->second;
}

} // namespace message_window

using namespace message_window;

HWND AllocateHWnd(TWndMethod proc)
{
    std::lock_guard lock(g_tableMutex);
    HWND h = g_nextHandle++;
    std::shared_ptr<ThreadQueue> q = MakeQueueOfThisThread();
    // The count goes up before the next line moves q away.
    ++q->windows;
    g_windows.emplace(h, new Window(h, std::move(proc), std::move(q)));
    return h;
}

void DeallocateHWnd(HWND wnd)
{
    Window* w = nullptr;
    std::vector<Posted> dropped;
    {
        std::lock_guard lock(g_tableMutex);
        auto it = g_windows.find(wnd);
        if (it == g_windows.end())
            return;
        w = it->second;
        g_windows.erase(it);
        ThreadQueue& q = *w->queue;
        // The handle has left the table under this same lock, so no post can slip in between the
        // erase and this sweep.
        dropped = q.TakeItemsOf(*w);
        q.order.ForgetWindow(wnd);
        if (--q.windows == 0) {
            auto it2 = g_queues.find(q.thread());
            // The entry may already belong to a newer queue, made for another thread at the same
            // QThread address; only this window's own queue is removed. q itself stays valid, as
            // the window holds a share until it is deleted.
            if (it2 != g_queues.end() && it2->second.get() == &q)
                g_queues.erase(it2);
        }
    }
    // Qt stops the window's timers with it; the dropped tasks go outside
    // the lock, since what they hold may post as it goes.
    delete w;
    dropped.clear();
}

bool IsWindow(HWND wnd) { return Find(wnd) != nullptr; }

// Runs the procedure directly on the calling thread, ahead of anything queued, and returns the
// Result it leaves: 0 if it sets none or the handle is unknown.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window* w = Find(wnd);
    if (!w)
        return 0;
    TMessage m{msg, wParam, lParam, 0};
    w->Dispatch(m);
    return m.Result;
}

UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapseMs)
{
    Window* w = Find(wnd);
    if (!w || id == 0)
        return 0;
    return w->SetTimer(id, elapseMs);
}

bool KillTimer(HWND wnd, UINT_PTR id)
{
    Window* w = Find(wnd);
    return w && w->KillTimer(id);
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }
