// How a send ends: refusals, premature closes, socket errors, time-outs,
// starts refused up front, and the stored address of a looked-up server.
#include "mail_probe.h"
#include "pump.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

struct AllRefused {
    const char* name;
    std::string firstRefusal, secondRefusal; // raw reply bytes, CR LF included
    // The one error expected after the walk. Its text quotes a single refusal line, which need not
    // be the last line received.
    int code;
    std::string text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of AllRefused.
inline void PrintTo(const AllRefused& c, std::ostream* os) { *os << c.name; }

class EveryRecipientRefused : public ::testing::TestWithParam<AllRefused> {};

// No DATA when no recipient is left: QUIT goes out after the last refusal,
// and the error says whether trying again later may help.
TEST_P(EveryRecipientRefused, EndsWithQuitInsteadOfData)
{
    const AllRefused& c = GetParam();
    // QUIT gets no reply in this script, so the send has to end without waiting for a 221.
    ScriptedServer server({Reply("220 ready"), Expect("HELO " + LocalHostName()), Reply("250 hello"),
                           Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 ok"), Expect("RCPT TO:<a@x.test>"),
                           Raw(c.firstRefusal), Expect("RCPT TO:<b@x.test>"), Raw(c.secondRefusal),
                           Expect("QUIT"), AwaitClose()});
    MailProbe m;
    m.Listcc().Add("b@x.test|Bee");

    ASSERT_TRUE(SendOnce(m, server));

    // Every line of a multi-line refusal names the recipient.
    EXPECT_EQ(m.Infos(skBadAddress), (std::vector<std::string>{"a@x.test", "a@x.test", "b@x.test"}));
    // Three refusal lines are reported as infos, yet just one error follows, raised for the walk
    // as a whole.
    EXPECT_EQ(m.Errors(), (Errors{{c.code, c.text}}));
    EXPECT_EQ(server.Received(), Commands({"HELO " + LocalHostName(), "MAIL FROM:<" + kFrom + ">",
                                           "RCPT TO:<a@x.test>", "RCPT TO:<b@x.test>", "QUIT"}));
    EXPECT_FALSE(m.MessageAccepted);
    // Ending with an error of this kind clears the recipients, whereas a normal end keeps them.
    EXPECT_TRUE(m.RecipientsEmpty());
    EXPECT_FALSE(m.Connected);
    ExpectSingleDone(m);
}

// One permanent refusal decides the code: 550 followed by 450 gives skErrRecipientsRefused, and
// the text quotes "550 really not", the last line of the permanent reply, although "450 busy" came
// later. With two permanent refusals the later one is quoted, so 553 then 550 gives "550 no". The
// deferred code needs each refusal to be 4xx.
INSTANTIATE_TEST_SUITE_P(
    Refusals, EveryRecipientRefused,
    ::testing::Values(
        AllRefused{"AllTemporary", "450-mailbox busy\r\n450 try later\r\n", "451 local error\r\n",
                   skErrRecipientsDeferred, "All recipients refused for now: 451 local error"},
        AllRefused{"PermanentThenTemporary", "550-no such user\r\n550 really not\r\n", "450 busy\r\n",
                   skErrRecipientsRefused, "All recipients refused: 550 really not"},
        AllRefused{"AllPermanent", "553-bad\r\n553 mailbox name\r\n", "550 no\r\n", skErrRecipientsRefused,
                   "All recipients refused: 550 no"}),
    [](const auto& info) { return std::string(info.param.name); });

// One accepted recipient is enough for the message to go.
TEST(SendEnding, OneRecipientAcceptedAmongRefusalsSendsTheMessage)
{
    // The accepted recipient sits between two refused ones. The choice between DATA and QUIT
    // therefore can't rest on the first or the last reply; it has to remember an acceptance from
    // anywhere in the walk.
    ScriptedServer server({Reply("220 ready"), Expect("HELO " + LocalHostName()), Reply("250 hello"),
                           Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 ok"), Expect("RCPT TO:<a@x.test>"),
                           Reply("550 no"), Expect("RCPT TO:<b@x.test>"), Reply("250 ok"),
                           Expect("RCPT TO:<c@x.test>"), Reply("450 later"), Expect("DATA"), Reply("354 go on"),
                           ReadData(), Reply("250 queued"), Expect("QUIT"), Reply("221 bye"), CloseConnection()});
    MailProbe m;
    m.ListTo().Add("b@x.test");
    m.ListBcc().Add("c@x.test");

    ASSERT_TRUE(SendOnce(m, server));

    // A temporary 450 is reported as a bad address just like a permanent 550, and neither raises
    // an error once another recipient was accepted.
    EXPECT_EQ(m.Infos(skBadAddress), (std::vector<std::string>{"a@x.test", "c@x.test"}));
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_TRUE(m.MessageAccepted);
    ExpectSingleDone(m);
}

TEST(SendEnding, NegativeReplyToQuitKeepsTheMessageAccepted)
{
    auto script = WholeSend(kFrom, {"a@x.test"});
    // WholeSend ends with the reply to QUIT and the server's close. Dropping these two steps
    // leaves the expected QUIT as the last one, ready for a different answer.
    script.resize(script.size() - 2); // up to QUIT
    script.push_back(Reply("500 what quit"));
    script.push_back(AwaitClose());
    ScriptedServer server(script);
    MailProbe m;
    ASSERT_TRUE(SendOnce(m, server));

    // Acceptance was settled by the 250 after the body, before QUIT went out. The later 500 adds
    // an error and clears the recipients, but must not take the acceptance back.
    EXPECT_EQ(m.Infos(skMessageAccepted).size(), 1u);
    EXPECT_EQ(m.Errors(), (Errors{{skErrUnexpectedResponse, "Unexpected response: 500 what quit"}}));
    EXPECT_TRUE(m.MessageAccepted);
    EXPECT_TRUE(m.RecipientsEmpty());
    EXPECT_TRUE(m.Infos(skServerDisconnected).empty());
    ExpectSingleDone(m);
}

TEST(SendEnding, ServerClosingAfterTheGreetingIsPremature)
{
    // The server reads HELO and closes instead of answering, so the close arrives while a reply is
    // still due.
    ScriptedServer server({Reply("220 ready"), Expect("HELO " + LocalHostName()), CloseConnection()});
    MailProbe m;
    m.TO_Name = "Ann";
    m.ListBcc().Add("d@x.test");

    ASSERT_TRUE(SendOnce(m, server));

    // Find gives an index into the recorded events, negative if there is no match, so comparing
    // two results compares their order in time. A missing error would fail the second check too,
    // as its index would be below the first.
    int disconnected = m.Find(MailEvent::Info, skServerDisconnected, "");
    int premature = m.Find(MailEvent::Error, skErrPrematureDisconnect, "Prematurely Disconnected");
    ASSERT_GE(disconnected, 0);
    EXPECT_GT(premature, disconnected);
    EXPECT_EQ(m.Errors().size(), 1u);
    EXPECT_FALSE(m.MessageAccepted);
    EXPECT_FALSE(m.IsAborted());
    // No abort on this path: the recipients stay.
    EXPECT_EQ(m.TO_Address, "a@x.test");
    EXPECT_EQ(m.TO_Name, "Ann");
    // The start put this entry at the head of ListTo, built from TO_Address and TO_Name, and it
    // stays there after the premature close.
    EXPECT_EQ(MailProbe::Lines(m.ListTo()), (std::vector<std::string>{"a@x.test|Ann"}));
    EXPECT_EQ(MailProbe::Lines(m.ListBcc()), (std::vector<std::string>{"d@x.test"}));
    ExpectSingleDone(m);
}

// The close arrives while the writer is still sending the body: still one
// premature-close error and one OnDone, nothing from the writer after it.
TEST(SendEnding, ServerClosingDuringTheBodyIsPremature)
{
    // UpToDataReply ends with the go-ahead for DATA, so the close follows just as the component
    // begins on the body.
    auto script = UpToDataReply();
    script.push_back(CloseConnection());
    ScriptedServer server(script);
    MailProbe m;
    // A short body could be written out whole before the close is noticed, and the test would then
    // miss the overlap it is about.
    FillLongBody(m);

    ASSERT_TRUE(SendOnce(m, server));

    EXPECT_EQ(m.Errors(), (Errors{{skErrPrematureDisconnect, "Prematurely Disconnected"}}));
    EXPECT_EQ(m.Infos(skServerDisconnected).size(), 1u);
    int disconnected = m.Find(MailEvent::Info, skServerDisconnected, "");
    // Starts at the event after the disconnect. Were that event missing, -1 plus one would wrap to
    // 0 and the loop would look at the whole record.
    for (std::size_t i = static_cast<std::size_t>(disconnected) + 1; i < m.events.size(); ++i)
        EXPECT_FALSE(m.events[i].kind == MailEvent::Info && m.events[i].code == skTraceOut)
            << "sent after the close: " << m.events[i].text.substr(0, 40);
    EXPECT_NE(server.Received().size(), 0u);
    // The line with the lone dot marks the end of the message. It must not reach the server after
    // an interrupted body, since the server could then take the part as a complete message.
    EXPECT_EQ(server.Received().find("\r\n.\r\n"), std::string::npos);
    EXPECT_FALSE(m.MessageAccepted);
    EXPECT_EQ(m.TO_Address, "a@x.test");
    ExpectSingleDone(m);
}

TEST(SendEnding, ConnectionResetMidDialogue)
{
    ScriptedServer server({Reply("220 ready"), Expect("HELO " + LocalHostName()), Reply("250 hello"),
                           Expect("MAIL FROM:<" + kFrom + ">"), ResetConnection()});
    MailProbe m;
    ASSERT_TRUE(SendOnce(m, server));

    // A reset is kept apart from an orderly close: it has its own error, raises no
    // skServerDisconnected, and clears the recipients that a premature close would leave in place.
    EXPECT_EQ(m.Errors(), (Errors{{skErrConnectionReset, "Connection reset by remote side"}}));
    EXPECT_TRUE(m.Infos(skServerDisconnected).empty());
    EXPECT_TRUE(m.RecipientsEmpty());
    EXPECT_FALSE(m.MessageAccepted);
    ExpectSingleDone(m);
}

// A row for a send that never gets a connection, whether the lookup or the connect is what fails.
struct NoConnection {
    const char* name;
    // Points the component at its server; what it returns keeps that alive.
    std::function<std::shared_ptr<void>(MailProbe&)> aim;
    std::vector<std::string> resolving; // skResolvingAddress, raised inside the start
    Errors errors;
};

inline void PrintTo(const NoConnection& c, std::ostream* os) { *os << c.name; }

class SendWithoutConnection : public ::testing::TestWithParam<NoConnection> {};

TEST_P(SendWithoutConnection, EndsWithOneErrorAndAnAbort)
{
    const NoConnection& c = GetParam();
    MailProbe m;
    // Held until the test ends, because the listener or hosts file has to outlast the wait below.
    // A shared_ptr<void> still destroys the object by its real type, so rows can return different
    // helpers.
    std::shared_ptr<void> peer = c.aim(m);
    m.TO_Address = "a@x.test";

    m.SetAction(TMailAction::Send_Mail);
    // Read before WaitDone, so a lookup announced later than the start itself would not be seen
    // here.
    EXPECT_EQ(m.Infos(skResolvingAddress), c.resolving);
    ASSERT_TRUE(m.WaitDone());

    EXPECT_EQ(m.Errors(), c.errors);
    EXPECT_TRUE(m.Infos(skAddressResolved).empty());
    EXPECT_TRUE(m.Infos(skServerConnected).empty());
    EXPECT_TRUE(m.RecipientsEmpty());
    EXPECT_FALSE(m.MessageAccepted);
    ExpectSingleDone(m);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SendWithoutConnection,
    ::testing::Values(
        NoConnection{"ConnectionRefused",
                     [](MailProbe& m) {
                         // There is nothing to keep alive for a port without a listener, hence the
                         // empty pointer.
                         Aim(m, UnusedLoopbackPort());
                         return std::shared_ptr<void>();
                     },
                     {},
                     {{skErrConnectionRefused, "Connection Refused"}}},
        NoConnection{"ConnectThatNeverCompletesTimesOut",
                     [](MailProbe& m) {
                         auto full = std::make_shared<FullLoopbackListener>();
                         Aim(m, full->port());
                         // Sets a small connect limit so that the row ends soon; the lookup row
                         // below sets TimeoutArp instead. Both limits end in the same skErrTimeout
                         // and text.
                         m.TimeoutConnect = 1;
                         return std::shared_ptr<void>(full);
                     },
                     {},
                     {{skErrTimeout, "Connection timed out"}}},
        NoConnection{"LookupThatNeverAnswersTimesOut",
                     [](MailProbe& m) {
                         auto hosts = std::make_shared<ScopedHostsFile>("hang mail.test\n");
                         m.SetSMTP_Server("mail.test");
                         m.FROM_Address = kFrom;
                         m.TimeoutArp = 2;
                         return std::shared_ptr<void>(hosts);
                     },
                     {"mail.test"},
                     {{skErrTimeout, "Connection timed out"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendEnding, HostNameIsResolvedOnceAndTheAddressKept)
{
    // Optional, so that the test can drop this hosts file midway and put another in its place.
    std::optional<ScopedHostsFile> hosts;
    hosts.emplace("127.0.0.1 mail.test\n");
    MailProbe m;
    m.SetSMTP_Server("mail.test");
    m.FROM_Address = kFrom;
    {
        ScriptedServer server(WholeSend(kFrom, {"a@x.test"}));
        m.SetSMTP_Port(server.port());
        m.TO_Address = "a@x.test";
        m.SetAction(TMailAction::Send_Mail);
        // The argument counts done events since the probe was created, not per send, so the three
        // sends wait for 1, 2 and 3.
        ASSERT_TRUE(m.WaitDone(1));
        ASSERT_EQ(server.Finish(), "");
        EXPECT_EQ(m.Infos(skResolvingAddress), (std::vector<std::string>{"mail.test"}));
        EXPECT_EQ(m.Infos(skAddressResolved), (std::vector<std::string>{"127.0.0.1"}));
        EXPECT_EQ(m.Infos(skServerConnected), (std::vector<std::string>{"127.0.0.1"}));
        EXPECT_TRUE(m.MessageAccepted);
    }
    // The name no longer resolves, so only the stored address can work.
    hosts.reset();
    hosts.emplace("127.0.0.1 other.test\n");
    {
        ScriptedServer server(WholeSend(kFrom, {"b@x.test"}));
        // Changing the port leaves the stored address alone; writing the server name is what
        // discards it.
        m.SetSMTP_Port(server.port());
        m.ListTo().Clear();
        m.TO_Address = "b@x.test";
        m.SetAction(TMailAction::Send_Mail);
        ASSERT_TRUE(m.WaitDone(2));
        ASSERT_EQ(server.Finish(), "");
        // Events add up over all sends of this probe: still one lookup, from the first send,
        // against two connections.
        EXPECT_EQ(m.Infos(skResolvingAddress).size(), 1u);
        EXPECT_EQ(m.Infos(skAddressResolved).size(), 1u);
        EXPECT_EQ(m.Infos(skServerConnected), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
        EXPECT_TRUE(m.MessageAccepted);
    }
    EXPECT_TRUE(m.Errors().empty());
    // Writing the name again forgets the address: the next send looks it up.
    m.SetSMTP_Server("mail.test");
    m.ListTo().Clear();
    m.TO_Address = "c@x.test";
    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(3));
    EXPECT_EQ(m.Infos(skResolvingAddress).size(), 2u);
    // The hosts file now lists other.test only, so this failure shows that a new lookup really
    // took place instead of the old address being reused.
    EXPECT_EQ(m.Errors(), (Errors{{skErrAddressResolution, "Address resolution error"}}));
    EXPECT_EQ(m.DoneCount(), 3);
    ExpectNoDoneWhileBusy(m);
}

// A row whose addresses make the start fail; code and text are the single error expected.
struct RefusedStart {
    const char* name;
    std::string from, to;
    std::vector<std::string> listTo, cc, bcc;
    int code;
    std::string text;
};

// Test names instead of raw bytes in failure messages.
inline void PrintTo(const RefusedStart& c, std::ostream* os) { *os << c.name; }

class StartRefused : public ::testing::TestWithParam<RefusedStart> {};

// Refused before any lookup or connection: the server is a name that would
// resolve to a listening port.
TEST_P(StartRefused, BeforeAnyLookupOrConnection)
{
    const RefusedStart& c = GetParam();
    LoopbackListener listener;
    ScopedHostsFile hosts("127.0.0.1 mail.test\n");
    MailProbe m;
    m.SetSMTP_Server("mail.test");
    m.SetSMTP_Port(listener.port());
    m.FROM_Address = c.from;
    m.TO_Address = c.to;
    for (const auto& e : c.listTo)
        m.ListTo().Add(e);
    for (const auto& e : c.cc)
        m.Listcc().Add(e);
    for (const auto& e : c.bcc)
        m.ListBcc().Add(e);

    m.SetAction(TMailAction::Send_Mail);
    // Checked before any message is pumped: the error is raised inside SetAction, while the done
    // event comes later through the message queue.
    EXPECT_EQ(m.Errors(), (Errors{{c.code, c.text}}));
    EXPECT_TRUE(m.IsBusy()); // until the done message is handled
    ASSERT_TRUE(m.WaitDone());

    EXPECT_EQ(m.Errors().size(), 1u);
    EXPECT_TRUE(m.Infos(skResolvingAddress).empty());
    // The listener would have taken a connection, so -1 after the wait means none was attempted.
    EXPECT_EQ(listener.accept(300), -1);
    EXPECT_TRUE(m.RecipientsEmpty());
    ExpectSingleDone(m);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, StartRefused,
    ::testing::Values(
        RefusedStart{"NoRecipient", kFrom, "", {}, {}, {}, skErrMailDestination, "Mail Destination Error"},
        RefusedStart{"OnlyEmptyAddresses", kFrom, "", {"|Name only"}, {}, {}, skErrMailDestination,
                     "Mail Destination Error"},
        RefusedStart{"CrLfInFrom", "a@x.test\r\nRCPT TO:<evil@x.test>", "b@x.test", {}, {}, {},
                     skErrInvalidAddress, "Invalid address specified"},
        RefusedStart{"LfInTo", kFrom, "b@x.test\nDATA", {}, {}, {}, skErrInvalidAddress,
                     "Invalid address specified"},
        RefusedStart{"CrInListToAddress", kFrom, "b@x.test", {"c@x.test\r|Cee"}, {}, {}, skErrInvalidAddress,
                     "Invalid address specified"},
        RefusedStart{"LfInCcAddress", kFrom, "b@x.test", {}, {"ok@x.test", "c@x.test\nQUIT"}, {},
                     skErrInvalidAddress, "Invalid address specified"},
        RefusedStart{"CrLfInBccAddress", kFrom, "b@x.test", {}, {}, {"d@x.test\r\n|Dee"}, skErrInvalidAddress,
                     "Invalid address specified"},
        // The first recipient taken from a list is checked too.
        RefusedStart{"LfInFirstRecipientFromList", kFrom, "", {"c@x.test\n|Cee"}, {}, {}, skErrInvalidAddress,
                     "Invalid address specified"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendStart, WhileBusyOnlyReportsBusy)
{
    ScriptedServer server(WholeSend(kFrom, {"a@x.test"}));
    MailProbe m;
    Aim(m, server.port());
    m.TO_Address = "a@x.test";
    m.SetAction(TMailAction::Send_Mail);
    // Index of the next event to be recorded. The second start has to add exactly one there, and
    // the size is asserted before that index is used.
    std::size_t mark = m.events.size();
    // Taken after the first start, so it already holds the head entry; a second start that went
    // further than the busy check would add another.
    auto listTo = MailProbe::Lines(m.ListTo());

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_EQ(m.events.size(), mark + 1);
    EXPECT_EQ(m.events[mark].kind, MailEvent::Info);
    EXPECT_EQ(m.events[mark].code, skAlreadyBusy);
    EXPECT_EQ(m.events[mark].text, "");
    EXPECT_EQ(MailProbe::Lines(m.ListTo()), listTo);

    ASSERT_TRUE(m.WaitDone());
    EXPECT_EQ(server.Finish(), "");
    EXPECT_TRUE(m.MessageAccepted);
    ExpectSingleDone(m);
}

TEST(SendStart, AfterAnAbortButBeforeItsDoneOnlyReportsBusy)
{
    MailProbe m;
    Aim(m, UnusedLoopbackPort());
    // The abort has already cleared the recipients, but the component stays busy until its done
    // message is handled, and nothing has pumped messages yet.
    m.SetAction(TMailAction::Send_Mail); // no recipient: error and abort at once
    ASSERT_EQ(m.Errors().size(), 1u);
    std::size_t mark = m.events.size();
    // Set after the abort's clearing, so finding it unchanged below shows that the refused start
    // neither clears nor uses the recipients.
    m.TO_Address = "a@x.test";

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_EQ(m.events.size(), mark + 1);
    EXPECT_EQ(m.events[mark].code, skAlreadyBusy);
    EXPECT_EQ(m.TO_Address, "a@x.test");
    ASSERT_TRUE(m.WaitDone());
    ExpectSingleDone(m);
}

TEST(SendEnding, FailedSendWithoutErrorHandlerStillEnds)
{
    MailProbe m;
    // This also removes the probe's own recording of errors, so the test judges the ending by the
    // cleared recipients and the single done event.
    m.OnMailError = nullptr;
    Aim(m, UnusedLoopbackPort());
    m.TO_Address = "a@x.test";
    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone());
    EXPECT_TRUE(m.RecipientsEmpty());
    ExpectSingleDone(m);
}

// A done message that no ending of this send posted leaves the send running.
TEST(SendEnding, StrayDoneMessageDoesNotEndTheSend)
{
    ScriptedServer server(WholeSend(kFrom, {"a@x.test"}));
    MailProbe m;
    Aim(m, server.port());
    m.TO_Address = "a@x.test";
    m.SetAction(TMailAction::Send_Mail);
    // PostMessage only queues the message. It is handled once WaitDone pumps, when the send is
    // under way but has not ended.
    PostMessage(m.WindowHandle, WM_MAIL_DONE, 0, 0);

    ASSERT_TRUE(m.WaitDone());
    ASSERT_EQ(server.Finish(), "");
    EXPECT_TRUE(m.MessageAccepted);
    // With a single done event, its being the last one recorded shows that the send ran to its end
    // first. Had the posted message ended it, later dialogue events would follow.
    EXPECT_EQ(m.Find(MailEvent::Done, 0, ""), static_cast<int>(m.events.size()) - 1);
    ExpectSingleDone(m);
}
