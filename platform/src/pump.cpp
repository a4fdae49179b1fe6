// The message pump: cheap passes for loops that send, waits for loops that
// cannot go on, and the work a pass gathers.
#include "pump.h"
#include "thread_queue.h"
#include "window_table.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <ctime>

namespace message_window {
namespace {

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

} // namespace

void NotePass() { g_lastPassMs.store(CoarseNowMs(), std::memory_order_relaxed); }

} // namespace message_window

using namespace message_window;

bool RunBeforeWait(std::function<void()> work)
{
    std::shared_ptr<ThreadQueue> q = QueueOfThisThread();
    if (!q || !q->HasLoop())
        return false;
    q->RunBeforeWait(std::move(work));
    return true;
}

void ProcessMessages()
{
    std::int64_t now = CoarseNowMs();
    if (g_posted.load(std::memory_order_relaxed) == 0 &&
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
    if (g_posted.load(std::memory_order_relaxed) > 0) {
        ProcessMessages();
        return;
    }
    // The timer only bounds the wait; it does nothing when it fires.
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(maxMs);
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    NotePass();
}
