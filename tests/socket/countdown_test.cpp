// The one-second countdown that limits a lookup and a connect.
#include "socket_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using winsock::INVALID_SOCKET;

namespace {

// The log is declared after the component whose events it records, so it is destroyed first.
class Countdown : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestHosts();
        ASSERT_TRUE(s.StartWinsock());
    }

    TVelkSocket s{nullptr};
    EventLog log{s};
};

} // namespace

TEST_F(Countdown, ALookupThatNeverAnswersIsCancelledAndClosedThenOnTimeoutFiresOnce)
{
    ClosesocketCounter closes;
    s.TimeoutArp = 2;
    s.CreateSocket();
    ASSERT_NE(s.SocketHandle, INVALID_SOCKET);
    s.ResolveHost(kSlowHost);
    EXPECT_EQ(s.LastError, 0);
    EXPECT_NE(s.LookupHandle, 0u);
    EXPECT_NE(s.TimerId, 0u);
    // The limit counts whole ticks of one second. Starting at 2, the timeout is due after about
    // two seconds, and the 10 seconds allowed below are only a margin.
    EXPECT_EQ(s.TimeLeft, 2);

    ASSERT_TRUE(log.WaitFor("Timeout", 1, 10s));
    const Seen* t = log.First("Timeout");
    // The values recorded in the handler show the order: the lookup is cancelled, the socket
    // closed and the timer stopped before OnTimeout is called.
    EXPECT_EQ(t->socket, INVALID_SOCKET);
    EXPECT_EQ(t->lookup, 0u);
    EXPECT_EQ(t->timerId, 0u);
    EXPECT_FALSE(t->connected);
    EXPECT_EQ(s.TimeLeft, 0);
    EXPECT_EQ(closes.calls(), 1);

    // Further ticks, or a lookup answer, would have arrived by now.
    PumpFor(1500ms);
    EXPECT_EQ(log.Names(), "Timeout");
}

TEST_F(Countdown, AConnectThatIsNeverAnsweredIsClosedThenOnTimeoutFiresOnce)
{
    FullLoopbackListener full;
    ClosesocketCounter closes;
    s.TimeoutConnect = 2;
    ConnectTo(s, full.port());
    ASSERT_EQ(s.LastError, 0);
    EXPECT_NE(s.TimerId, 0u);

    ASSERT_TRUE(log.WaitFor("Timeout", 1, 10s)) << log.Names();
    // Checking the whole list also rules out a Connect before the timeout, which would mean that
    // the listener had room after all.
    EXPECT_EQ(log.Names(), "Timeout") << "the connect was answered after all";
    const Seen* t = log.First("Timeout");
    EXPECT_EQ(t->socket, INVALID_SOCKET);
    EXPECT_EQ(t->timerId, 0u);
    EXPECT_FALSE(t->connected);
    EXPECT_EQ(closes.calls(), 1);

    PumpFor(1500ms);
    EXPECT_EQ(log.Names(), "Timeout");
}

TEST_F(Countdown, NoLimitStartsNoTimerAndTheOperationWaits)
{
    // All at once, so that one wait of more than two ticks serves every case.
    struct Case {
        const char* name;
        std::function<void(TVelkSocket&)> start;
    };
    const std::vector<Case> cases = {
        {"lookup, limit 0", [](TVelkSocket& x) { x.TimeoutArp = 0; x.ResolveHost(kSlowHost); }},
        {"lookup, negative limit", [](TVelkSocket& x) { x.TimeoutArp = -5; x.ResolveHost(kSlowHost); }},
        {"countdown restarted with 0",
         [](TVelkSocket& x) {
             // Starts with a real limit so that a timer is running, and StartTimeout(0) then has
             // something to stop. The lookup itself must stay pending.
             x.TimeoutArp = 2;
             x.ResolveHost(kSlowHost);
             ASSERT_NE(x.TimerId, 0u);
             x.StartTimeout(0);
         }},
    };
    // Held by pointer so that the components keep their addresses while the vector grows, since
    // the logs and handlers refer to them. The logs are declared second and so go first.
    std::vector<std::unique_ptr<TVelkSocket>> sockets;
    std::vector<std::unique_ptr<EventLog>> logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sockets.push_back(std::make_unique<TVelkSocket>(nullptr));
        TVelkSocket& x = *sockets.back();
        logs.push_back(std::make_unique<EventLog>(x));
        ASSERT_TRUE(x.StartWinsock());
        c.start(x);
        EXPECT_EQ(x.LastError, 0);
        EXPECT_NE(x.LookupHandle, 0u);
        EXPECT_EQ(x.TimerId, 0u);
    }

    // Longer than the limit of 2 used in the restarted case, so a countdown that was not really
    // stopped would have fired by now.
    PumpFor(2500ms);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(logs[i]->Names(), "");
        EXPECT_NE(sockets[i]->LookupHandle, 0u) << "still waiting";
        sockets[i]->Close();
    }

    LoopbackListener listener;
    // A connect follows the same rule as a lookup: with 0 as the limit no timer is started.
    s.TimeoutConnect = 0;
    ConnectTo(s, listener.port());
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(s.TimerId, 0u);
    s.Close();
}

// The thread is busy for the whole countdown, and the answer comes meanwhile:
// it is handled before the tick that would have ended the wait, as on Windows.
TEST_F(Countdown, AnAnswerThatCameWhileTheThreadWasBusyBeatsTheLastTick)
{
    LoopbackListener listener;
    struct Case {
        const char* name;
        const char* expected;
        const char* names; // every event, in order
        std::function<void(TVelkSocket&)> start;
    };
    const std::vector<Case> cases = {
        {"lookup", "HostResolved", "HostResolved",
         [](TVelkSocket& x) {
             x.TimeoutArp = 1;
             x.ResolveHost(kMailHost);
         }},
        {"connect", "Connect", "Connect Write",
         [&](TVelkSocket& x) {
             x.TimeoutConnect = 1;
             ConnectTo(x, listener.port());
         }},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(round);
            TVelkSocket x(nullptr);
            EventLog seen(x);
            ASSERT_TRUE(x.StartWinsock());
            c.start(x);
            ASSERT_EQ(x.LastError, 0);
            ASSERT_NE(x.TimerId, 0u);
            // Sleeping pumps no messages. With a limit of 1, both the answer and the final tick
            // are due after 1.2 seconds, and the wait below has to handle the answer first.
            std::this_thread::sleep_for(1200ms);
            ASSERT_TRUE(seen.WaitFor(c.expected, 1, 5s)) << seen.Names();
            PumpFor(100ms);
            // The full list is compared, so a Timeout that came in after the answer would fail
            // here too.
            EXPECT_EQ(seen.Names(), c.names);
            EXPECT_EQ(seen.First(c.expected)->lastError, 0);
            // The countdown is already stopped when the handler runs, which is why the overdue
            // tick can no longer end the operation.
            EXPECT_EQ(seen.First(c.expected)->timerId, 0u);
            // Takes the finished connection off the listener's queue, so the next round does not
            // find it there. In the lookup case nobody has connected, so the result is not
            // checked.
            Fd accepted(listener.accept(0));
            x.Close();
        }
    }
}
