// Messages to the hidden window that are not socket notifications.
#include "socket_support.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Messages, MessagesAboveTheSocketOnesPostedToTheWindowReachMessageHook)
{
    TVelkSocket s(nullptr);
    std::vector<TMessage> hooked;
    // The hook gets a reference, so each message is copied for the checks after the pump.
    s.MessageHook = [&](TMessage& m) { hooked.push_back(m); };

    ASSERT_TRUE(PostMessage(s.WindowHandle, WM_USER + 2, 7, 9));
    // Both parameters have all bits set: WParam must come back as unsigned 0xFFFFFFFF and LParam
    // as signed -1, which shows up a wrong sign or a cut value.
    ASSERT_TRUE(PostMessage(s.WindowHandle, WM_USER + 0x100, 0xFFFFFFFFu, -1));
    // PostMessage only queues, so the hook runs inside this pump.
    ASSERT_TRUE(PumpUntil([&] { return hooked.size() >= 2; }));
    EXPECT_EQ(hooked[0].Msg, WM_USER + 2);
    EXPECT_EQ(hooked[0].WParam, 7u);
    EXPECT_EQ(hooked[0].LParam, 9);
    EXPECT_EQ(hooked[1].Msg, WM_USER + 0x100);
    EXPECT_EQ(hooked[1].WParam, 0xFFFFFFFFu);
    EXPECT_EQ(hooked[1].LParam, -1);

    // The hook's result goes back to the sender.
    s.MessageHook = [](TMessage& m) { m.Result = 42; };
    // SendMessage hands back the handler's result itself, so nothing needs pumping here.
    EXPECT_EQ(SendMessage(s.WindowHandle, WM_USER + 2, 0, 0), 42);
    // Without a hook the message is simply not handled.
    s.MessageHook = nullptr;
    EXPECT_EQ(SendMessage(s.WindowHandle, WM_USER + 2, 0, 0), 0);
}

TEST(Messages, ARequestToEndTheSessionIsAnsweredWithConsent)
{
    TVelkSocket s(nullptr);
    EXPECT_EQ(SendMessage(s.WindowHandle, WM_QUERYENDSESSION, 0, 0), 1);
    // A hook sees only the messages above the socket ones.
    bool hooked = false;
    s.MessageHook = [&](TMessage&) { hooked = true; };
    EXPECT_EQ(SendMessage(s.WindowHandle, WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_FALSE(hooked);
}

TEST(Messages, WithAHookAssignedTheComponentStillHandlesItsOwnMessages)
{
    // The hosts file has to be in place before the first lookup, because the library may read it
    // only once.
    UseTestHosts();
    LoopbackListener listener;
    TVelkSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    EventLog log(s);
    std::vector<UINT> hooked;
    s.MessageHook = [&](TMessage& m) { hooked.push_back(m.Msg); };

    s.CreateSocket();
    s.ResolveHost(kMailHost);
    ASSERT_TRUE(log.WaitFor("HostResolved"));
    EXPECT_EQ(log.First("HostResolved")->lastError, 0);
    s.UseResolvedAddress();
    s.SetPort(listener.port());
    s.Connect();
    // Held until the test ends, since dropping the descriptor would close the peer's side of the
    // connection.
    Fd peer(listener.accept());
    ASSERT_TRUE(log.WaitFor("Connect"));
    // The lookup and the connect have both completed by now, and neither passed a message to the
    // hook.
    EXPECT_TRUE(hooked.empty());
    s.Close();
}
