// Cancelling a send: during the lookup, and while the message body is being
// written, from wherever a user's cancel can arrive.
#include "mail_probe.h"
#include "pump.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(Cancel, DuringTheLookupEndsQuietly)
{
    ScopedHostsFile hosts("hang mail.test\n");
    MailProbe m;
    m.SetSMTP_Server("mail.test");
    m.FROM_Address = kFrom;
    m.TO_Address = "a@x.test";
    m.TimeoutArp = 1;

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_EQ(m.Infos(skResolvingAddress).size(), 1u);
    PumpFor(std::chrono::milliseconds(100));
    m.SetAction(TMailAction::Cancel_Skrivo);
    ASSERT_TRUE(m.WaitDone());
    // Past the lookup's countdown: it must not fire after the cancel.
    PumpFor(std::chrono::milliseconds(1500));

    EXPECT_TRUE(m.Errors().empty());
    EXPECT_TRUE(m.Infos(skAddressResolved).empty());
    EXPECT_TRUE(m.Infos(skServerConnected).empty());
    EXPECT_TRUE(m.RecipientsEmpty());
    ExpectSingleDone(m);
    // A second cancel finds the send already aborted.
    m.SetAction(TMailAction::Cancel_Skrivo);
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(m.DoneCount(), 1);
}

enum class CancelFrom {
    SendingMessageEvent, // between two runs of the body
    BodyTraceEvent,      // just before a run is handed to the send loop
    PostedTask,          // like a button press, handled inside the send loop
};

class CancelDuringBody : public ::testing::TestWithParam<CancelFrom> {};

// The cancelled send ends with one OnDone after its send loop has returned,
// so a send started from that OnDone runs undisturbed.
TEST_P(CancelDuringBody, SendsNoEndOfDataAndLetsTheNextSendRun)
{
    auto firstScript = UpToDataReply();
    firstScript.push_back(AwaitClose());
    ScriptedServer first(firstScript);
    ScriptedServer second(WholeSend(kFrom, {"next@x.test"}));
    MailProbe m;
    Aim(m, first.port());
    m.TO_Address = "a@x.test";
    for (int i = 0; i < 600; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "body line %04d", i);
        m.MailText().Add(line);
    }

    bool cancelled = false;
    m.onInfo = [&](SkrivoInfo info, const std::string& text) {
        if (cancelled)
            return;
        bool bodyRun = info == skTraceOut && text.rfind("body line ", 0) == 0;
        switch (GetParam()) {
        case CancelFrom::SendingMessageEvent:
            if (info != skSendingMessage)
                return;
            m.SetAction(TMailAction::Cancel_Skrivo);
            break;
        case CancelFrom::BodyTraceEvent:
            if (!bodyRun)
                return;
            m.SetAction(TMailAction::Cancel_Skrivo);
            break;
        case CancelFrom::PostedTask:
            if (!bodyRun)
                return;
            PostTask(m.WindowHandle, [&m] { m.SetAction(TMailAction::Cancel_Skrivo); });
            break;
        }
        cancelled = true;
    };
    bool busyInFirstDone = true;
    m.onDone = [&] {
        if (m.DoneCount() != 1)
            return;
        busyInFirstDone = m.IsBusy();
        m.SetSMTP_Port(second.port());
        m.MailText().Clear();
        m.MailText().Add("short");
        m.TO_Address = "next@x.test";
        m.SetAction(TMailAction::Send_Mail);
    };

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(2));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(first.Finish(), "");
    EXPECT_EQ(second.Finish(), "");

    EXPECT_FALSE(busyInFirstDone);
    EXPECT_TRUE(first.PeerClosed());
    std::string afterData = first.Received().substr(first.Received().find("DATA\r\n") + 6);
    EXPECT_EQ(afterData.find("\r\n.\r\n"), std::string::npos);
    EXPECT_EQ(afterData.find("QUIT"), std::string::npos);
    // The body was cut short.
    EXPECT_EQ(afterData.find("body line 0599"), std::string::npos);
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_EQ(m.Infos(skMessageAccepted).size(), 1u);
    EXPECT_TRUE(m.MessageAccepted);
    ASSERT_EQ(second.Messages().size(), 1u);
    EXPECT_NE(second.Messages()[0].find("short\r\n"), std::string::npos);
    EXPECT_EQ(m.DoneCount(), 2);
    ExpectNoDoneWhileBusy(m);
}

INSTANTIATE_TEST_SUITE_P(Points, CancelDuringBody,
                         ::testing::Values(CancelFrom::SendingMessageEvent, CancelFrom::BodyTraceEvent,
                                           CancelFrom::PostedTask),
                         [](const auto& info) {
                             switch (info.param) {
                             case CancelFrom::SendingMessageEvent:
                                 return std::string("SendingMessageEvent");
                             case CancelFrom::BodyTraceEvent:
                                 return std::string("BodyTraceEvent");
                             case CancelFrom::PostedTask:
                                 break;
                             }
                             return std::string("PostedTask");
                         });

// A send that the server's close ended (not an abort) leaves a later cancel
// its full effect: the recipients are emptied and OnDone follows.
TEST(Cancel, WhileIdleAfterACloseDuringTheBody)
{
    auto script = UpToDataReply();
    script.push_back(CloseConnection());
    ScriptedServer server(script);
    MailProbe m;
    Aim(m, server.port());
    m.TO_Address = "a@x.test";
    FillLongBody(m);

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(1));
    ASSERT_EQ(server.Finish(), "");
    ASSERT_EQ(m.Errors().size(), 1u);
    ASSERT_EQ(m.Errors()[0].first, skErrPrematureDisconnect);
    EXPECT_FALSE(m.IsAborted());
    EXPECT_EQ(m.TO_Address, "a@x.test");

    m.SetAction(TMailAction::Cancel_Skrivo);
    ASSERT_TRUE(m.WaitDone(2));
    EXPECT_TRUE(m.RecipientsEmpty());
    EXPECT_EQ(m.DoneCount(), 2);
    EXPECT_EQ(m.Errors().size(), 1u);
    ExpectNoDoneWhileBusy(m);
}
