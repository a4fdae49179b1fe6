#include "platform/messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Messages and tasks posted but not yet handled or dropped, over all windows.
// It lets ProcessMessages skip the event loop when nothing was posted.
std::atomic<long> g_pending{0};

const QEvent::Type kWakeType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A message or a task on its way to a window.
struct Posted {
    std::uint64_t pass = 0; // the owner thread's pass count at the post
    HWND wnd = 0;
    TMessage message;
    std::function<void()> task; // empty for a message
};

class ThreadQueue;

class Window final : public QObject {
public:
    Window(HWND h, TWndMethod p, std::shared_ptr<ThreadQueue> q)
        : handle(h), proc(std::move(p)), queue(std::move(q))
    {
    }

    void dispatch(TMessage& m)
    {
        if (proc)
            proc(m);
    }

    void deliver(Posted& item)
    {
        // The procedure may destroy its own window.
        QPointer<Window> alive(this);
        if (item.task) {
            item.task();
        } else {
            TMessage copy = item.message;
            dispatch(copy);
        }
        if (alive && !due.empty())
            DeliverDueTicks(alive);
    }

    // As on Windows, WM_TIMER has the lowest priority: a due tick waits
    // while anything posted to the window waits, and is then delivered once.
    void timerEvent(QTimerEvent* e) override
    {
        for (const auto& [id, qtId] : timers) {
            if (qtId != e->timerId())
                continue;
            if (pending.load() > 0) {
                if (std::find(due.begin(), due.end(), id) == due.end())
                    due.push_back(id);
                return;
            }
            forget(id);
            TMessage m{WM_TIMER, static_cast<WPARAM>(id), 0, 0};
            dispatch(m);
            return;
        }
    }

    // A tick held back is dropped when its timer is killed or restarted.
    void forget(UINT_PTR id) { due.erase(std::remove(due.begin(), due.end(), id), due.end()); }

    HWND handle;
    TWndMethod proc;
    std::map<UINT_PTR, int> timers; // caller's id -> Qt timer id
    std::vector<UINT_PTR> due;      // ticks held back for posted messages
    std::atomic<int> pending{0};    // posted to this window, not yet taken
    const std::shared_ptr<ThreadQueue> queue;

private:
    // Until `alive` says the procedure destroyed the window.
    void DeliverDueTicks(const QPointer<Window>& alive)
    {
        while (!due.empty() && pending.load() == 0) {
            const UINT_PTR id = due.front();
            due.erase(due.begin());
            if (!timers.contains(id))
                continue;
            TMessage m{WM_TIMER, static_cast<WPARAM>(id), 0, 0};
            dispatch(m);
            if (!alive)
                return;
        }
    }
};

// Handles are never reused, so a stale handle finds nothing. The lock also
// guards every thread's queue of posted items.
std::mutex g_mutex;
std::unordered_map<HWND, Window*> g_windows;
HWND g_nextHandle = 0x100;

// The coarse clock costs a few nanoseconds, against tens for the precise one,
// and its resolution (a few ms) is all the pass interval needs.
// On a kernel whose tick is long the precise clock is used instead.
clockid_t PassClock()
{
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0 && res.tv_sec == 0 && res.tv_nsec <= 4000000)
        return CLOCK_MONOTONIC_COARSE;
    return CLOCK_MONOTONIC;
}

// Chosen when the library loads, not tested on every call.
const clockid_t g_passClock = PassClock();

std::int64_t CoarseNowMs()
{
    timespec ts;
    clock_gettime(g_passClock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Messages are pumped by the one GUI thread; a plain variable avoids the
// cost of thread-local storage in a shared library on every call.
std::atomic<std::int64_t> g_lastPassMs{0};
constexpr std::int64_t kPassIntervalMs = 2;

// What is posted to one thread's windows, in posting order. As with Qt's
// posted events, an item is handled in a pass of the event loop that began
// after it was posted, so that a loop told to stop handles nothing posted
// in its last pass. The thread's own posts need no wake-up, since the thread
// is not waiting: they are handled when the loop is about to wait, or by a
// zero timer in a pass that never waits. A post from another thread wakes
// the thread with one Qt event until that is handled.
class ThreadQueue final : public QObject, public std::enable_shared_from_this<ThreadQueue> {
public:
    ThreadQueue() : owner(QThread::currentThreadId()), dispatcher(QAbstractEventDispatcher::instance())
    {
        if (!dispatcher)
            return;
        // Either signal may mark the start of a pass (glib's dispatcher also
        // signals awake at the end of one that waited, which only makes what
        // was posted in it ready for the next). Messages only when the loop
        // is about to wait; the work before waiting in every case, since
        // doing it early is no harm.
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { PassBegins(true); },
            Qt::DirectConnection);
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::awake, this, [this] { PassBegins(false); },
            Qt::DirectConnection);
    }

    // Work still queued runs now: a socket may outlive the thread's last
    // window, and its buffered bytes must still go.
    ~ThreadQueue() override
    {
        std::vector<std::function<void()>> work;
        work.swap(beforeWait);
        for (auto& w : work)
            w();
    }

    bool onOwnThread() const { return QThread::currentThreadId() == owner; }

    // Under g_mutex, for a post from another thread.
    void Wake()
    {
        if (wakePosted)
            return;
        wakePosted = true;
        QCoreApplication::postEvent(this, new QEvent(kWakeType));
    }

    // Under g_mutex, for a post from the owner thread.
    void ScheduleDrain()
    {
        if (drainTimer == 0)
            drainTimer = startTimer(0);
    }

    bool event(QEvent* e) override
    {
        if (e->type() != kWakeType)
            return QObject::event(e);
        {
            std::lock_guard lock(g_mutex);
            wakePosted = false;
        }
        RunPass(true);
        return true;
    }

    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() != drainTimer)
            return;
        // Qt fires no timer again while its handler runs, and a handler here
        // may pump messages for a long send: later posts get a new timer.
        {
            std::lock_guard lock(g_mutex);
            killTimer(drainTimer);
            drainTimer = 0;
        }
        RunPass(true);
    }

    // On the owner thread: the posted items that are due (with `messages`),
    // then the work to do before waiting, until none is left.
    void RunPass(bool messages)
    {
        g_lastPassMs.store(CoarseNowMs(), std::memory_order_relaxed);
        if ((!messages || g_pending.load(std::memory_order_relaxed) == 0) && beforeWait.empty())
            return;
        // A procedure may deallocate the thread's last window meanwhile.
        const std::shared_ptr<ThreadQueue> keep = shared_from_this();
        for (;;) {
            if (messages)
                DeliverPosted();
            if (beforeWait.empty())
                return;
            std::vector<std::function<void()>> work;
            work.swap(beforeWait);
            for (auto& w : work)
                w();
        }
    }

    const Qt::HANDLE owner;
    QAbstractEventDispatcher* const dispatcher;
    std::deque<Posted> items; // under g_mutex
    bool wakePosted = false;  // under g_mutex
    int windows = 0;          // under g_mutex
    // Passes begun on the owner thread; an item records the count at its
    // post and is due once it has grown.
    std::uint64_t passes = 1; // under g_mutex
    int drainTimer = 0;       // under g_mutex; owner thread only
    std::vector<std::function<void()>> beforeWait; // owner thread only

private:
    void PassBegins(bool messages)
    {
        {
            std::lock_guard lock(g_mutex);
            ++passes;
        }
        RunPass(messages);
    }

    void DeliverPosted()
    {
        for (;;) {
            Posted item;
            Window* w = nullptr;
            {
                std::lock_guard lock(g_mutex);
                if (items.empty()) {
                    if (drainTimer != 0) {
                        killTimer(drainTimer);
                        drainTimer = 0;
                    }
                    return;
                }
                // Posted in this pass: for the next one (the zero timer
                // stays on for it).
                if (items.front().pass >= passes) {
                    ScheduleDrain();
                    return;
                }
                item = std::move(items.front());
                items.pop_front();
                // A window's items leave the queue with it, so it is there.
                auto it = g_windows.find(item.wnd);
                if (it == g_windows.end())
                    continue;
                w = it->second;
                // No longer pending once its handling begins: the handler
                // may run a long send that pumps messages, and must not find
                // itself still pending.
                --g_pending;
                --w->pending;
            }
            w->deliver(item);
        }
    }
};

// Each thread's queue, made with its first window and dropped with its last.
std::unordered_map<QThread*, std::shared_ptr<ThreadQueue>> g_queues;

// Under g_mutex.
std::shared_ptr<ThreadQueue> QueueOfThisThread()
{
    auto& q = g_queues[QThread::currentThread()];
    // A thread that ended with windows left may have had this QThread's
    // address; its queue watches a dispatcher that is gone.
    if (!q || q->dispatcher != QAbstractEventDispatcher::instance())
        q = std::make_shared<ThreadQueue>();
    return q;
}

Window* find(HWND wnd)
{
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(wnd);
    return it == g_windows.end() ? nullptr : it->second;
}

bool post(HWND wnd, TMessage message, std::function<void()> task)
{
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end())
        return false;
    Window* w = it->second;
    ThreadQueue& q = *w->queue;
    // From another thread the post has no place among the owner's passes:
    // it is due in the pass its wake-up comes in.
    const bool own = q.dispatcher && q.onOwnThread();
    q.items.push_back(Posted{own ? q.passes : 0, wnd, message, std::move(task)});
    ++g_pending;
    ++w->pending;
    if (own)
        q.ScheduleDrain();
    else
        q.Wake();
    return true;
}

} // namespace

HWND AllocateHWnd(TWndMethod proc)
{
    std::lock_guard lock(g_mutex);
    HWND h = g_nextHandle++;
    std::shared_ptr<ThreadQueue> q = QueueOfThisThread();
    ++q->windows;
    g_windows.emplace(h, new Window(h, std::move(proc), std::move(q)));
    return h;
}

void DeallocateHWnd(HWND wnd)
{
    Window* w = nullptr;
    std::vector<Posted> dropped;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_windows.find(wnd);
        if (it == g_windows.end())
            return;
        w = it->second;
        g_windows.erase(it);
        ThreadQueue& q = *w->queue;
        auto mine = std::stable_partition(q.items.begin(), q.items.end(),
                                          [wnd](const Posted& p) { return p.wnd != wnd; });
        std::move(mine, q.items.end(), std::back_inserter(dropped));
        q.items.erase(mine, q.items.end());
        g_pending -= static_cast<long>(dropped.size());
        if (--q.windows == 0) {
            auto it2 = g_queues.find(q.thread());
            if (it2 != g_queues.end() && it2->second.get() == &q)
                g_queues.erase(it2);
        }
    }
    // Qt stops the window's timers with it; the dropped tasks go outside
    // the lock, since what they hold may post as it goes.
    delete w;
    dropped.clear();
}

bool IsWindow(HWND wnd) { return find(wnd) != nullptr; }

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return post(wnd, TMessage{msg, wParam, lParam, 0}, nullptr);
}

bool PostTask(HWND wnd, std::function<void()> task)
{
    if (!task)
        return find(wnd) != nullptr;
    return post(wnd, TMessage{}, std::move(task));
}

bool RunBeforeWait(std::function<void()> work)
{
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_queues.find(QThread::currentThread());
        if (it == g_queues.end() || !it->second->dispatcher)
            return false;
        q = it->second;
    }
    q->beforeWait.push_back(std::move(work));
    return true;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window* w = find(wnd);
    if (!w)
        return 0;
    TMessage m{msg, wParam, lParam, 0};
    w->dispatch(m);
    return m.Result;
}

UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapseMs)
{
    Window* w = find(wnd);
    if (!w || id == 0)
        return 0;
    if (auto it = w->timers.find(id); it != w->timers.end())
        w->killTimer(it->second);
    w->forget(id);
    int qtId = w->startTimer(static_cast<int>(elapseMs), Qt::PreciseTimer);
    if (qtId == 0) {
        w->timers.erase(id);
        return 0;
    }
    w->timers[id] = qtId;
    return id;
}

bool KillTimer(HWND wnd, UINT_PTR id)
{
    Window* w = find(wnd);
    if (!w)
        return false;
    auto it = w->timers.find(id);
    if (it == w->timers.end())
        return false;
    w->killTimer(it->second);
    w->timers.erase(it);
    w->forget(id);
    return true;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

void ProcessMessages()
{
    std::int64_t now = CoarseNowMs();
    if (g_pending.load(std::memory_order_relaxed) == 0 &&
        now - g_lastPassMs.load(std::memory_order_relaxed) < kPassIntervalMs)
        return;
    g_lastPassMs.store(now, std::memory_order_relaxed);
    // The thread's own posts come with the pass, from the zero timer.
    QCoreApplication::processEvents();
}

void WaitMessage(int maxMs)
{
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    // What is posted already is handled without waiting.
    if (g_pending.load(std::memory_order_relaxed) > 0) {
        ProcessMessages();
        return;
    }
    // The timer only bounds the wait; it does nothing when it fires.
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(maxMs);
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    g_lastPassMs.store(CoarseNowMs(), std::memory_order_relaxed);
}
