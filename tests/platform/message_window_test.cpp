// Message windows: posting from other threads, timers, destruction and the
// cheap message pass.
#include "platform/messages.h"

#include "pump.h"

#include <QThread>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Seen {
    TMessage message;
    QThread* thread;
};

class Window {
public:
    Window()
    {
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
            ASSERT_TRUE(PostMessage(w.hwnd, WM_USER, static_cast<WPARAM>(i), -i));
            if (i % 50 == 0) {
                ASSERT_TRUE(PostTask(w.hwnd, [&taskOrder, i] { taskOrder.push_back(i); }));
            }
        }
    });
    poster.join();
    ASSERT_TRUE(PumpUntil([&] { return w.count(WM_USER) == kCount; }, 5s));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(w.seen[static_cast<std::size_t>(i)].message.WParam, static_cast<WPARAM>(i));
        EXPECT_EQ(w.seen[static_cast<std::size_t>(i)].message.LParam, -i);
        EXPECT_EQ(w.seen[static_cast<std::size_t>(i)].thread, QThread::currentThread());
    }
    EXPECT_EQ(taskOrder, (std::vector<int>{0, 50, 100, 150}));
}

TEST(MessageWindow, TimersDeliverTheCallersIdUntilKilled)
{
    Window w;
    ASSERT_EQ(SetTimer(w.hwnd, 7, 10), 7u);
    ASSERT_EQ(SetTimer(w.hwnd, 9, 15), 9u);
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
    EXPECT_FALSE(KillTimer(w.hwnd, 9));
    PumpFor(30ms); // a tick already queued may still come
    const auto before = w.seen.size();
    PumpFor(100ms);
    EXPECT_EQ(w.seen.size(), before);
    EXPECT_EQ(SetTimer(w.hwnd, 0, 10), 0u) << "0 is no timer id";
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
    DeallocateHWnd(hwnd);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 2, 2));
    EXPECT_FALSE(PostTask(hwnd, [&] { ran = true; }));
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
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 21, 0), 42);
    DeallocateHWnd(hwnd);
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 21, 0), 0);
}

} // namespace
