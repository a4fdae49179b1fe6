#include "platform/messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

// Messages and tasks posted but not yet handled or dropped, over all windows.
// It lets ProcessMessages skip the event loop when nothing was posted.
std::atomic<long> g_pending{0};

const QEvent::Type kPostedType = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedEvent final : public QEvent {
public:
    using Payload = std::variant<TMessage, std::function<void()>>;
    // `windowPending` counts the events waiting for one window.
    PostedEvent(Payload p, std::atomic<int>& windowPending)
        : QEvent(kPostedType), payload(std::move(p)), windowPending_(windowPending)
    {
        ++g_pending;
        ++windowPending_;
    }
    // Dropped with their window, events leave the count here.
    ~PostedEvent() override { Taken(); }
    // No longer pending once its handling begins: the handler may run a long
    // send that pumps messages, and must not find itself still pending.
    void Taken()
    {
        if (counted_) {
            counted_ = false;
            --g_pending;
            --windowPending_;
        }
    }
    Payload payload;

private:
    std::atomic<int>& windowPending_;
    bool counted_ = true;
};

class Window final : public QObject {
public:
    Window(HWND h, TWndMethod p) : handle(h), proc(std::move(p)) {}
    // The events go first, while the count they leave is still here.
    ~Window() override { QCoreApplication::removePostedEvents(this, kPostedType); }

    void dispatch(TMessage& m)
    {
        if (proc)
            proc(m);
    }

    bool event(QEvent* e) override
    {
        if (e->type() != kPostedType)
            return QObject::event(e);
        auto* pe = static_cast<PostedEvent*>(e);
        pe->Taken();
        // The procedure may destroy its own window.
        QPointer<Window> alive(this);
        if (auto* m = std::get_if<TMessage>(&pe->payload)) {
            TMessage copy = *m;
            dispatch(copy);
        } else {
            std::get<std::function<void()>>(pe->payload)();
        }
        if (alive && !due.empty())
            DeliverDueTicks(alive);
        return true;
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

// Handles are never reused, so a stale handle finds nothing.
std::mutex g_mutex;
std::unordered_map<HWND, Window*> g_windows;
HWND g_nextHandle = 0x100;

Window* find(HWND wnd)
{
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(wnd);
    return it == g_windows.end() ? nullptr : it->second;
}

bool post(HWND wnd, PostedEvent::Payload payload)
{
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end())
        return false;
    // Under the lock, so the window cannot be deleted meanwhile.
    QCoreApplication::postEvent(it->second, new PostedEvent(std::move(payload), it->second->pending));
    return true;
}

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

std::int64_t CoarseNowMs()
{
    static const clockid_t clock = PassClock();
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Messages are pumped by the one GUI thread; a plain variable avoids the
// cost of thread-local storage in a shared library on every call.
std::atomic<std::int64_t> g_lastPassMs{0};
constexpr std::int64_t kPassIntervalMs = 2;

} // namespace

HWND AllocateHWnd(TWndMethod proc)
{
    std::lock_guard lock(g_mutex);
    HWND h = g_nextHandle++;
    g_windows.emplace(h, new Window(h, std::move(proc)));
    return h;
}

void DeallocateHWnd(HWND wnd)
{
    Window* w = nullptr;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_windows.find(wnd);
        if (it == g_windows.end())
            return;
        w = it->second;
        g_windows.erase(it);
    }
    // Qt drops the object's posted events and timers with it.
    delete w;
}

bool IsWindow(HWND wnd) { return find(wnd) != nullptr; }

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return post(wnd, TMessage{msg, wParam, lParam, 0});
}

bool PostTask(HWND wnd, std::function<void()> task)
{
    return post(wnd, std::move(task));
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
    QCoreApplication::processEvents();
}

void WaitMessage(int maxMs)
{
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    // The timer only bounds the wait; it does nothing when it fires.
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(maxMs);
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    g_lastPassMs.store(CoarseNowMs(), std::memory_order_relaxed);
}
