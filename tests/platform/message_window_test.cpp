// Message windows: posting from other threads, timers, destruction and the
// cheap message pass.
#include "platform/messages.h"

#include "pump.h"

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Real message windows are run through the event loop: Window records what its procedure receives
// and on which thread, and the tests pump the loop and then read that record. Poster sends one
// WM_USER by a chosen route, so the tick tests cover posts that are queued at once and posts that
// a later pass makes. The record has no lock; it relies on delivery happening on the thread that
// pumps.
struct Seen {
    TMessage message;
    QThread* thread;
};

class Window {
public:
    Window()
    {
        // The procedure keeps this pointer, so a Window must stay where it was built until its
        // handle is deallocated.
        hwnd = AllocateHWnd([this](TMessage& m) { seen.push_back({m, QThread::currentThread()}); });
    }
    ~Window()
    {
        if (hwnd)
            DeallocateHWnd(hwnd);
    }
    int count(UINT msg) const
    {
        int n = 0;
        for (const auto& s : seen)
            n += s.message.Msg == msg;
        return n;
    }

    HWND hwnd = 0;
    std::vector<Seen> seen;
};

TEST(MessageWindow, PostsFromAnotherThreadArriveInOrderOnTheWindowsThread)
{
    Window w;
    constexpr int kCount = 200;
    std::vector<int> taskOrder;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i) {
            // The negative LParam shows that the sign survives the trip.
            ASSERT_TRUE(PostMessage(w.hwnd, WM_USER, static_cast<WPARAM>(i), -i));
            if (i % 50 == 0) {
                ASSERT_TRUE(PostTask(w.hwnd, [&taskOrder, i] { taskOrder.push_back(i); }));
            }
        }
    });
    // Joining first means all 200 messages are queued before one is delivered. It also keeps the
    // captured locals alive for the thread.
    poster.join();
    ASSERT_TRUE(PumpUntil([&] { return w.count(WM_USER) == kCount; }, 5s));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(w.seen[static_cast<std::size_t>(i)].message.WParam, static_cast<WPARAM>(i));
        EXPECT_EQ(w.seen[static_cast<std::size_t>(i)].message.LParam, -i);
        EXPECT_EQ(w.seen[static_cast<std::size_t>(i)].thread, QThread::currentThread());
    }
    // The pump stops at the last message, yet the four tasks were posted before it and must have
    // run by then. Messages and tasks thus share one order.
    EXPECT_EQ(taskOrder, (std::vector<int>{0, 50, 100, 150}));
}

TEST(MessageWindow, TimersDeliverTheCallersIdUntilKilled)
{
    Window w;
    ASSERT_EQ(SetTimer(w.hwnd, 7, 10), 7u);
    ASSERT_EQ(SetTimer(w.hwnd, 9, 15), 9u);
    // The six ticks are counted over both timers; the loop below checks that each id took part.
    ASSERT_TRUE(PumpUntil([&] { return w.count(WM_TIMER) >= 6; }, 5s));
    bool saw7 = false, saw9 = false;
    for (const auto& s : w.seen) {
        ASSERT_EQ(s.message.Msg, WM_TIMER);
        saw7 |= s.message.WParam == 7;
        saw9 |= s.message.WParam == 9;
        EXPECT_TRUE(s.message.WParam == 7 || s.message.WParam == 9) << s.message.WParam;
    }
    EXPECT_TRUE(saw7 && saw9);
    EXPECT_TRUE(KillTimer(w.hwnd, 7));
    EXPECT_TRUE(KillTimer(w.hwnd, 9));
    // A timer that is already gone gives false.
    EXPECT_FALSE(KillTimer(w.hwnd, 9));
    PumpFor(30ms); // a tick already queued may still come
    const auto before = w.seen.size();
    // This spans about ten periods of the faster timer, so one that still ran would show.
    PumpFor(100ms);
    EXPECT_EQ(w.seen.size(), before);
    EXPECT_EQ(SetTimer(w.hwnd, 0, 10), 0u) << "0 is no timer id";
}

// Where a message comes from: another thread posts it at once; a task or a
// ready descriptor posts it from the next pass of the event loop, the way a
// lookup answer and FD_CONNECT come.
enum class Source { Thread, Task, Readiness };

const char* NameOf(Source s)
{
    switch (s) {
    case Source::Thread: return "posted from another thread";
    case Source::Task: return "posted by a task";
    case Source::Readiness: return "posted when a descriptor is ready";
    }
    return "";
}

class Poster {
public:
    Poster(Source source, HWND hwnd) : source_(source), hwnd_(hwnd)
    {
        // Only the readiness route needs a pipe; for the others both descriptors stay -1 and the
        // destructor closes nothing.
        if (source_ != Source::Readiness)
            return;
        EXPECT_EQ(::pipe(fds_), 0);
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            // The byte is never read, so the pipe stays readable and the notifier would fire again
            // in each pass. Switching it off makes it exactly one message.
            notifier_->setEnabled(false);
            PostMessage(hwnd_, WM_USER, 1, 0);
        });
    }
    ~Poster()
    {
        // The notifier goes before the descriptor it watches is closed.
        notifier_.reset();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    void Post()
    {
        switch (source_) {
        case Source::Thread:
            // The join makes sure the message is queued when Post returns.
            std::thread([this] { PostMessage(hwnd_, WM_USER, 1, 0); }).join();
            break;
        case Source::Task:
            // Here the message is posted only once the task runs, and the task uses this object.
            // The Poster must therefore outlive the pumping, as it must for the notifier.
            PostTask(hwnd_, [this] { PostMessage(hwnd_, WM_USER, 1, 0); });
            break;
        case Source::Readiness:
            EXPECT_EQ(::write(fds_[1], "x", 1), 1);
            break;
        }
    }

private:
    Source source_;
    HWND hwnd_;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

constexpr Source kSources[] = {Source::Thread, Source::Task, Source::Readiness};

// A tick comes only when nothing posted to the window is waiting, as
// WM_TIMER does on Windows: a busy thread finds the answer before the tick.
TEST(MessageWindow, ATickWaitsForWhatWasPostedBeforeIt)
{
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        Window w;
        Poster poster(source, w.hwnd);
        ASSERT_EQ(SetTimer(w.hwnd, 1, 20), 1u);
        // The thread is busy past the tick's due time.
        std::this_thread::sleep_for(60ms);
        poster.Post();
        // Waiting for both kinds makes the check on the first one meaningful: the tick was due
        // after 20 ms and the post came only after 60, yet the post has to be seen first.
        ASSERT_TRUE(PumpUntil([&] { return w.count(WM_TIMER) >= 1 && w.count(WM_USER) == 1; }, 5s));
        EXPECT_EQ(w.seen.front().message.Msg, WM_USER) << "the tick ran ahead of a posted message";
    }
}

TEST(MessageWindow, ATimerKilledByAPostedMessageNeverTicks)
{
    std::vector<UINT> seen;
    // The procedure needs the handle that AllocateHWnd returns only after the lambda is built, so
    // the variable is declared first and captured by reference.
    HWND hwnd = 0;
    hwnd = AllocateHWnd([&](TMessage& m) {
        seen.push_back(m.Msg);
        if (m.Msg == WM_USER)
            KillTimer(hwnd, 1);
    });
    for (Source source : kSources) {
        // The rounds use the same window and timer id again, so a tick left over from one round
        // would turn up in the next.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(NameOf(source));
            SCOPED_TRACE(round);
            Poster poster(source, hwnd);
            seen.clear();
            ASSERT_EQ(SetTimer(hwnd, 1, 10), 1u);
            std::this_thread::sleep_for(40ms);
            poster.Post();
            PumpFor(60ms);
            // The timer was overdue by about 30 ms when the message was posted. Its tick must not
            // come even so, because the message kills the timer first.
            EXPECT_EQ(seen, std::vector<UINT>{WM_USER});
        }
    }
    DeallocateHWnd(hwnd);
}

// Ticks that wait are not lost: once nothing is waiting they come again.
TEST(MessageWindow, TicksResumeAfterTheQueueEmpties)
{
    Window w;
    ASSERT_EQ(SetTimer(w.hwnd, 3, 10), 3u);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(PostMessage(w.hwnd, WM_USER, static_cast<WPARAM>(i), 0));
    std::this_thread::sleep_for(30ms);
    // The timer is already due when pumping starts with 20 messages waiting. They must fill the
    // first 20 places of the record, and the ticks follow.
    ASSERT_TRUE(PumpUntil([&] { return w.count(WM_TIMER) >= 3; }, 5s));
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(w.seen[i].message.Msg, WM_USER) << i;
    EXPECT_TRUE(KillTimer(w.hwnd, 3));
}

TEST(MessageWindow, DeallocateDropsPendingMessagesAndTimers)
{
    int delivered = 0;
    HWND hwnd = AllocateHWnd([&](TMessage&) { ++delivered; });
    ASSERT_TRUE(IsWindow(hwnd));
    ASSERT_EQ(SetTimer(hwnd, 1, 1), 1u);
    ASSERT_TRUE(PostMessage(hwnd, WM_USER, 1, 1));
    bool ran = false;
    ASSERT_TRUE(PostTask(hwnd, [&] { ran = true; }));
    // The loop has not run since the handle was made, so the message, the task and the overdue
    // timer are all still pending here.
    DeallocateHWnd(hwnd);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 2, 2));
    EXPECT_FALSE(PostTask(hwnd, [&] { ran = true; }));
    // Pumping gives anything that outlived the window the chance to arrive.
    PumpFor(100ms);
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(ran);
    // Handles are not reused, so the old one stays dead.
    Window fresh;
    EXPECT_NE(fresh.hwnd, hwnd);
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 3, 3));
}

TEST(MessageWindow, ProcessMessagesDeliversAPostedMessageAtOnce)
{
    Window w;
    ProcessMessages(); // a full pass just happened, so the next may be skipped
    ASSERT_TRUE(PostMessage(w.hwnd, WM_USER + 5, 1, 2));
    ProcessMessages();
    ASSERT_EQ(w.count(WM_USER + 5), 1);
    // From another thread too.
    std::thread([&] { PostMessage(w.hwnd, WM_USER + 6, 3, 4); }).join();
    ProcessMessages();
    EXPECT_EQ(w.count(WM_USER + 6), 1);
}

TEST(MessageWindow, SendMessageCallsTheProcedureAndReturnsItsResult)
{
    HWND hwnd = AllocateHWnd([](TMessage& m) { m.Result = static_cast<LRESULT>(m.WParam) * 2; });
    // The call needs no pumping: the procedure runs inside it and doubles 21 to 42 through Result.
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 21, 0), 42);
    DeallocateHWnd(hwnd);
    // For a handle that is gone the result is 0 and the procedure is not run.
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 21, 0), 0);
}

} // namespace
