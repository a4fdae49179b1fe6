// A connection kept open after an accepted message: the next send on it,
// and every way it ends while no send runs.
#include "mail_probe.h"
#include "pump.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

namespace {

// One accepted message, no QUIT.
std::vector<ScriptStep> FirstSendKeptOpen()
{
    auto s = WholeSend(kFrom, {"a@x.test"});
    s.resize(s.size() - 3);
    return s;
}

void Prepare(MailProbe& m, std::uint16_t port)
{
    Aim(m, port);
    m.TO_Address = "a@x.test";
    m.KeepConnectionOpen = true;
}

// A positive line in the same receive as the acceptance, then the server
// waits for the close.
std::vector<ScriptStep> LineBehindTheAcceptance()
{
    auto s = FirstSendKeptOpen();
    s.back() = Raw("250 queued\r\n250 still here\r\n");
    s.push_back(AwaitClose());
    return s;
}

std::string FirstTranscript(const ScriptedServer& server)
{
    return Commands({"HELO " + LocalHostName(), "MAIL FROM:<" + kFrom + ">", "RCPT TO:<a@x.test>", "DATA"}) +
           server.Messages().at(0) + Commands({"."});
}

} // namespace

TEST(KeptOpen, NextSendGoesStraightToMailFrom)
{
    auto script = FirstSendKeptOpen();
    for (auto step : {Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 sender ok"), Expect("RCPT TO:<b@x.test>"),
                      Reply("250 ok"), Expect("DATA"), Reply("354 go on"), ReadData(), Reply("250 queued again"),
                      Expect("QUIT"), Reply("221 bye"), CloseConnection()})
        script.push_back(step);
    ScriptedServer server(script);
    MailProbe m;
    Prepare(m, server.port());

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(1));
    EXPECT_TRUE(m.MessageAccepted);
    EXPECT_TRUE(m.Connected);
    EXPECT_TRUE(m.Infos(skServerDisconnected).empty());
    EXPECT_EQ(m.Find(MailEvent::Info, skTraceOut, "QUIT\r\n"), -1);

    std::size_t mark = m.events.size();
    m.ListTo().Clear();
    m.TO_Address = "b@x.test";
    m.KeepConnectionOpen = false;
    m.SetAction(TMailAction::Send_Mail);
    // The dialogue restarts inside the assignment, from a single blank.
    ASSERT_GE(m.events.size(), mark + 2);
    EXPECT_EQ(m.events[mark].code, skTraceIn);
    EXPECT_EQ(m.events[mark].text, " ");
    EXPECT_EQ(m.events[mark + 1].code, skTraceOut);
    EXPECT_EQ(m.events[mark + 1].text, "MAIL FROM:<" + kFrom + ">\r\n");
    ASSERT_TRUE(m.WaitDone(2));
    ASSERT_EQ(server.Finish(), "");

    ASSERT_EQ(server.Messages().size(), 2u);
    EXPECT_EQ(server.Received(), FirstTranscript(server) +
                                     Commands({"MAIL FROM:<" + kFrom + ">", "RCPT TO:<b@x.test>", "DATA"}) +
                                     server.Messages()[1] + Commands({".", "QUIT"}));
    EXPECT_EQ(m.Infos(skServerConnected).size(), 1u);
    EXPECT_EQ(m.Infos(skMessageAccepted).size(), 2u);
    EXPECT_EQ(m.Infos(skServerDisconnected).size(), 1u);
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_TRUE(m.MessageAccepted);
    ExpectNoDoneWhileBusy(m);
    EXPECT_EQ(m.DoneCount(), 2);
}

enum class IdleAction { ReleaseGate, Cancel, StartWithBadAddress };

struct IdleCase {
    const char* name;
    std::vector<ScriptStep> tail; // after the first message
    IdleAction action;
    Errors errors;
    std::size_t accepted;  // skMessageAccepted in all
    bool recipientsKept;
    bool stillOpen;        // the connection survives the event
    bool acceptedAfter;    // MessageAccepted afterwards; a new start clears it
};

// Test names instead of raw bytes in failure messages.
inline void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class KeptOpenIdle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(KeptOpenIdle, EndsOrGoesOnAsItShould)
{
    const IdleCase& c = GetParam();
    auto script = FirstSendKeptOpen();
    script.insert(script.end(), c.tail.begin(), c.tail.end());
    ScriptedServer server(script);
    MailProbe m;
    Prepare(m, server.port());

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(1));
    ASSERT_TRUE(m.Connected);
    ASSERT_FALSE(m.IsBusy());

    switch (c.action) {
    case IdleAction::ReleaseGate:
        server.Release();
        break;
    case IdleAction::Cancel:
        m.SetAction(TMailAction::Cancel_Skrivo);
        break;
    case IdleAction::StartWithBadAddress:
        m.FROM_Address = "from@example.test\r\nRSET";
        m.SetAction(TMailAction::Send_Mail);
        break;
    }
    ASSERT_TRUE(m.WaitDone(2));
    EXPECT_EQ(m.Errors(), c.errors);
    EXPECT_EQ(m.Infos(skMessageAccepted).size(), c.accepted);
    EXPECT_EQ(m.MessageAccepted, c.acceptedAfter);
    EXPECT_EQ(m.Connected, c.stillOpen);
    if (c.recipientsKept)
        EXPECT_EQ(m.TO_Address, "a@x.test");
    else
        EXPECT_TRUE(m.RecipientsEmpty());
    if (c.stillOpen) {
        m.SetAction(TMailAction::Cancel_Skrivo);
        ASSERT_TRUE(m.WaitDone(3));
    }
    ASSERT_EQ(server.Finish(), "");
    // Nothing was sent after the first message.
    EXPECT_EQ(server.Received(), FirstTranscript(server));
    EXPECT_TRUE(server.PeerClosed());
    EXPECT_EQ(m.DoneCount(), c.stillOpen ? 3 : 2);
    ExpectNoDoneWhileBusy(m);
}

INSTANTIATE_TEST_SUITE_P(
    Events, KeptOpenIdle,
    ::testing::Values(
        IdleCase{"NegativeLine", {Gate(), Reply("421 closing down"), AwaitClose()}, IdleAction::ReleaseGate,
                 {{skErrUnexpectedResponse, "Unexpected response: 421 closing down"}}, 1, false, false, true},
        IdleCase{"ServerCloses", {Gate(), CloseConnection()}, IdleAction::ReleaseGate, {}, 1, true, false, true},
        IdleCase{"Cancel", {AwaitClose()}, IdleAction::Cancel, {}, 1, false, false, true},
        // The unsafe address is refused before anything reaches the open connection.
        IdleCase{"StartWithLineEndInAddress", {AwaitClose()}, IdleAction::StartWithBadAddress,
                 {{skErrInvalidAddress, "Invalid address specified"}}, 1, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A positive line from the idle server accepts no message and ends no send:
// it is traced, and the connection stays ready for the next send.
TEST(KeptOpen, APositiveLineWhileIdleAcceptsNothing)
{
    auto script = FirstSendKeptOpen();
    script.insert(script.end(), {Gate(), Reply("250 still here"), AwaitClose()});
    ScriptedServer server(script);
    MailProbe m;
    Prepare(m, server.port());

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(1));
    server.Release();
    ASSERT_TRUE(PumpUntil([&] { return m.Find(MailEvent::Info, skTraceIn, "250 still here") >= 0; }));
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(m.Infos(skMessageAccepted).size(), 1u);
    EXPECT_EQ(m.DoneCount(), 1);
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_TRUE(m.Connected);
    EXPECT_FALSE(m.IsBusy());

    m.SetAction(TMailAction::Cancel_Skrivo);
    ASSERT_TRUE(m.WaitDone(2));
    ASSERT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Received(), FirstTranscript(server));
    ExpectNoDoneWhileBusy(m);
}

struct EndAfterAcceptance {
    const char* name;
    std::vector<ScriptStep> tail; // replaces the reply that accepts the first message
};

inline void PrintTo(const EndAfterAcceptance& c, std::ostream* os) { *os << c.name; }

class KeptOpenEndsAtAcceptance : public ::testing::TestWithParam<EndAfterAcceptance> {};

// The server ends the kept-open connection right behind its acceptance: the
// send ends once, the connection is known to be gone when OnDone runs, and a
// send started from there goes over a new connection undisturbed.
TEST_P(KeptOpenEndsAtAcceptance, OneDoneAndTheNextSendIsItsOwn)
{
    auto script = FirstSendKeptOpen();
    script.pop_back();
    script.insert(script.end(), GetParam().tail.begin(), GetParam().tail.end());
    ScriptedServer first(script);
    ScriptedServer second(WholeSend(kFrom, {"b@x.test"}));
    MailProbe m;
    Prepare(m, first.port());
    bool connectedInFirstDone = true;
    m.onDone = [&] {
        if (m.DoneCount() != 1)
            return;
        connectedInFirstDone = m.Connected;
        m.SetSMTP_Port(second.port());
        m.ListTo().Clear();
        m.TO_Address = "b@x.test";
        m.KeepConnectionOpen = false;
        m.SetAction(TMailAction::Send_Mail);
    };

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(2));
    EXPECT_EQ(first.Finish(), "");
    EXPECT_EQ(second.Finish(), "");

    EXPECT_FALSE(connectedInFirstDone);
    EXPECT_EQ(m.DoneCount(), 2);
    EXPECT_EQ(m.Infos(skMessageAccepted).size(), 2u);
    EXPECT_EQ(m.Infos(skServerConnected).size(), 2u);
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_TRUE(m.MessageAccepted);
    ASSERT_EQ(second.Messages().size(), 1u);
    ExpectNoDoneWhileBusy(m);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, KeptOpenEndsAtAcceptance,
    ::testing::Values(EndAfterAcceptance{"NegativeLineInTheSameReceive",
                                         {Raw("250 queued\r\n421 closing down\r\n"), AwaitClose()}},
                      EndAfterAcceptance{"ServerCloses", {ReplyThenClose("250 queued")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A second positive line behind the acceptance, before its OnDone: the send
// is accepted and ends once; the connection stays for the next send.
TEST(KeptOpen, PositiveLineBehindTheAcceptanceEndsTheSendOnce)
{
    ScriptedServer server(LineBehindTheAcceptance());
    MailProbe m;
    Prepare(m, server.port());

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(1));
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(m.DoneCount(), 1);
    EXPECT_EQ(m.Infos(skMessageAccepted).size(), 1u);
    EXPECT_EQ(m.Infos(skTraceIn).back(), "250 still here");
    EXPECT_TRUE(m.Connected);

    m.SetAction(TMailAction::Cancel_Skrivo);
    ASSERT_TRUE(m.WaitDone(2));
    ASSERT_EQ(server.Finish(), "");
    EXPECT_EQ(m.DoneCount(), 2);
    EXPECT_TRUE(m.Errors().empty());
    ExpectNoDoneWhileBusy(m);
}

// A cancel from the acceptance's own event joins that ending: one OnDone,
// and the connection is not kept.
TEST(KeptOpen, CancelAtTheAcceptanceEndsTheSendOnce)
{
    auto script = FirstSendKeptOpen();
    script.push_back(AwaitClose());
    ScriptedServer server(script);
    MailProbe m;
    Prepare(m, server.port());
    m.onInfo = [&](SkrivoInfo info, const std::string&) {
        if (info == skMessageAccepted)
            m.SetAction(TMailAction::Cancel_Skrivo);
    };

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(1));
    PumpFor(std::chrono::milliseconds(200));
    ASSERT_EQ(server.Finish(), "");
    EXPECT_EQ(m.DoneCount(), 1);
    EXPECT_FALSE(m.Connected);
    EXPECT_TRUE(m.MessageAccepted);
    EXPECT_TRUE(m.RecipientsEmpty());
    EXPECT_TRUE(server.PeerClosed());
    ExpectNoDoneWhileBusy(m);
}

// The send has ended (accepted, connection kept) and its done message is
// queued when the next line's trace handler pumps messages: OnDone waits
// until that handler has returned.
TEST(KeptOpen, OnDoneWaitsForAHandlerThatPumpsMessages)
{
    ScriptedServer server(LineBehindTheAcceptance());
    MailProbe m;
    Prepare(m, server.port());
    int doneInsideHandler = -1;
    m.onInfo = [&](SkrivoInfo info, const std::string& text) {
        if (info != skTraceIn || text != "250 still here")
            return;
        PumpFor(std::chrono::milliseconds(100));
        doneInsideHandler = m.DoneCount();
    };

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(1));
    EXPECT_EQ(doneInsideHandler, 0);
    EXPECT_EQ(m.DoneCount(), 1);
    EXPECT_TRUE(m.Connected);

    m.SetAction(TMailAction::Cancel_Skrivo);
    ASSERT_TRUE(m.WaitDone(2));
    ASSERT_EQ(server.Finish(), "");
    ExpectNoDoneWhileBusy(m);
}
