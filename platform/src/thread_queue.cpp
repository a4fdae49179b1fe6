#include "thread_queue.h"
#include "pump.h"
#include "window_table.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <iterator>

namespace message_window {

std::atomic<long> g_posted{0};

namespace {
const QEvent::Type kWakeType = static_cast<QEvent::Type>(QEvent::registerEventType());
} // namespace

ThreadQueue::ThreadQueue()
    : owner_(QThread::currentThreadId()), dispatcher_(QAbstractEventDispatcher::instance())
{
    if (!dispatcher_)
        return;
    // Either signal may mark the start of a pass (glib's dispatcher also
    // signals awake at the end of one that waited, which only makes what
    // was posted in it ready for the next). Messages only when the loop
    // is about to wait; the work before waiting in every case, since
    // doing it early is no harm.
    QObject::connect(
        dispatcher_, &QAbstractEventDispatcher::aboutToBlock, this, [this] { PassBegins(true); },
        Qt::DirectConnection);
    QObject::connect(
        dispatcher_, &QAbstractEventDispatcher::awake, this, [this] { PassBegins(false); },
        Qt::DirectConnection);
}

ThreadQueue::~ThreadQueue()
{
    std::vector<std::function<void()>> work;
    work.swap(beforeWait_);
    for (auto& w : work)
        w();
}

bool ThreadQueue::Current() const { return dispatcher_ == QAbstractEventDispatcher::instance(); }

void ThreadQueue::Post(Window& w, const TMessage& message, std::function<void()> task)
{
    // From another thread the post has no place among the owner's passes:
    // it is due in the pass its wake-up comes in.
    const bool own = dispatcher_ && QThread::currentThreadId() == owner_;
    std::lock_guard lock(mutex_);
    items_.push_back(Posted{own ? order.OwnPost() : DeliveryOrder::kFromAnotherThread, &w, message,
                            std::move(task)});
    ++g_posted;
    ++w.pending;
    if (own) {
        ScheduleDrain();
    } else if (!wakePosted_) {
        wakePosted_ = true;
        QCoreApplication::postEvent(this, new QEvent(kWakeType));
    }
}

std::vector<Posted> ThreadQueue::TakeItemsOf(const Window& w)
{
    std::vector<Posted> taken;
    std::lock_guard lock(mutex_);
    auto mine = std::stable_partition(items_.begin(), items_.end(),
                                      [&w](const Posted& p) { return p.window != &w; });
    std::move(mine, items_.end(), std::back_inserter(taken));
    items_.erase(mine, items_.end());
    g_posted -= static_cast<long>(taken.size());
    return taken;
}

void ThreadQueue::ScheduleDrain()
{
    if (drainTimer_ == 0)
        drainTimer_ = startTimer(0);
}

bool ThreadQueue::event(QEvent* e)
{
    if (e->type() != kWakeType)
        return QObject::event(e);
    {
        std::lock_guard lock(mutex_);
        wakePosted_ = false;
    }
    RunPass(true);
    return true;
}

void ThreadQueue::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != drainTimer_)
        return;
    // Qt fires no timer again while its handler runs, and a handler here
    // may pump messages for a long send: later posts get a new timer.
    {
        std::lock_guard lock(mutex_);
        killTimer(drainTimer_);
        drainTimer_ = 0;
    }
    RunPass(true);
}

void ThreadQueue::PassBegins(bool messages)
{
    order.PassBegins();
    RunPass(messages);
}

void ThreadQueue::RunPass(bool messages)
{
    NotePass();
    if ((!messages || g_posted.load(std::memory_order_relaxed) == 0) && beforeWait_.empty())
        return;
    // A procedure may deallocate the thread's last window meanwhile.
    const std::shared_ptr<ThreadQueue> keep = shared_from_this();
    for (;;) {
        if (messages)
            DeliverPosted();
        if (beforeWait_.empty())
            return;
        std::vector<std::function<void()>> work;
        work.swap(beforeWait_);
        for (auto& w : work)
            w();
    }
}

void ThreadQueue::DeliverPosted()
{
    for (;;) {
        Posted item;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) {
                if (drainTimer_ != 0) {
                    killTimer(drainTimer_);
                    drainTimer_ = 0;
                }
                return;
            }
            // Posted in this pass: for the next one (the zero timer stays
            // on for it).
            if (!order.Due(items_.front().stamp)) {
                ScheduleDrain();
                return;
            }
            item = std::move(items_.front());
            items_.pop_front();
            // No longer pending once its handling begins: the handler may
            // run a long send that pumps messages, and must not find itself
            // still pending.
            --g_posted;
            --item.window->pending;
        }
        item.window->Deliver(item);
    }
}

} // namespace message_window

using namespace message_window;

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return PostTo(wnd, TMessage{msg, wParam, lParam, 0}, nullptr);
}

bool PostTask(HWND wnd, std::function<void()> task)
{
    if (!task)
        return IsWindow(wnd);
    return PostTo(wnd, TMessage{}, std::move(task));
}
