// What is posted to one thread's windows, in posting order, with its own
// lock, and the work the thread does before its event loop waits.
//
// The thread's own posts need no wake-up, since the thread is not waiting:
// they are handled when the loop is about to wait, or by a zero timer in a
// pass that never waits. A post from another thread wakes the thread with
// one Qt event until that is handled.
#pragma once

#include "delivery_order.h"
#include "platform/messages.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAbstractEventDispatcher;
class QEvent;
class QTimerEvent;

namespace message_window __attribute__((visibility("hidden"))) {

class Window;

// A message or a task on its way to a window.
struct Posted {
    DeliveryOrder::Stamp stamp = 0;
    Window* window = nullptr; // its items leave the queue with it
    TMessage message;
    std::function<void()> task; // empty for a message
};

// Posted over all threads, not yet taken or dropped: lets ProcessMessages
// skip the event loop when nothing was posted.
extern std::atomic<long> g_posted;

class ThreadQueue final : public QObject, public std::enable_shared_from_this<ThreadQueue> {
public:
    ThreadQueue();
    // Work still queued runs now: a socket may outlive the thread's last
    // window, and its buffered bytes must still go.
    ~ThreadQueue() override;

    // Made on a thread whose event dispatcher is still this one.
    bool Current() const;
    bool HasLoop() const { return dispatcher_ != nullptr; }

    // From any thread, while `w` (a window of this thread) cannot go.
    void Post(Window& w, const TMessage& message, std::function<void()> task);
    // `w`'s items, out of the queue, to be destroyed outside every lock.
    std::vector<Posted> TakeItemsOf(const Window& w);
    // Owner thread.
    void RunBeforeWait(std::function<void()> work) { beforeWait_.push_back(std::move(work)); }

    DeliveryOrder order; // owner thread only
    int windows = 0;     // under the window table's lock

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void PassBegins(bool messages);
    // The posted items that are due (with `messages`), then the work to do
    // before waiting, until none is left.
    void RunPass(bool messages);
    void DeliverPosted();
    void ScheduleDrain(); // under mutex_

    const Qt::HANDLE owner_;
    QAbstractEventDispatcher* const dispatcher_;
    std::mutex mutex_;
    std::deque<Posted> items_; // under mutex_
    bool wakePosted_ = false;  // under mutex_
    int drainTimer_ = 0;       // under mutex_; owner thread only
    std::vector<std::function<void()>> beforeWait_; // owner thread only
};

} // namespace message_window
