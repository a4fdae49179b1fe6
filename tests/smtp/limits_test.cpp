// The limits on the server: a wait on it at every stage of the dialogue, and
// the size of one reply.
#include "mail_probe.h"
#include "pump.h"
#include "scripted_server.h"

#include "mail/smtp_state.h"

#include <gtest/gtest.h>

namespace {

// Up to and including the command whose reply never comes.
std::vector<ScriptStep> Through(const std::string& command)
{
    std::vector<ScriptStep> s;
    for (const ScriptStep& step : WholeSend(kFrom, {"a@x.test"})) {
        s.push_back(step);
        if (step.kind == ScriptStep::Expect && step.text.rfind(command, 0) == 0)
            break;
    }
    return s;
}

struct Stall {
    const char* name;
    std::vector<ScriptStep> script; // the server then reads on without answering
    std::string text;
    bool accepted;
};

inline void PrintTo(const Stall& c, std::ostream* os) { *os << c.name; }

class ServerStalls : public ::testing::TestWithParam<Stall> {};

} // namespace

TEST(WaitLimit, IsTheLowerOfTheStagesAndTheCallersAndZeroMeansNone)
{
    EXPECT_EQ(WaitLimit(300, 600), 300);
    EXPECT_EQ(WaitLimit(120, 60), 60);
    EXPECT_EQ(WaitLimit(600, 600), 600);
    EXPECT_EQ(WaitLimit(300, 0), 0);
    EXPECT_EQ(WaitLimit(300, -1), 0);
}

// Each wait ends as a time-out: one error, an abort, OnDone.
TEST_P(ServerStalls, TheWaitEndsAsATimeOut)
{
    const Stall& c = GetParam();
    auto script = c.script;
    script.push_back(AwaitClose());
    ScriptedServer server(script);
    MailProbe m;
    m.CountInMilliseconds();
    m.ReplyTimeout = 150;

    ASSERT_TRUE(SendOnce(m, server));

    EXPECT_EQ(m.Errors(), (Errors{{skErrTimeout, c.text}}));
    EXPECT_EQ(m.MessageAccepted, c.accepted);
    EXPECT_TRUE(m.RecipientsEmpty());
    EXPECT_FALSE(m.Connected);
    EXPECT_TRUE(server.PeerClosed());
    ExpectSingleDone(m);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ServerStalls,
    ::testing::Values(
        Stall{"Greeting", {}, "Timed out waiting for the greeting", false},
        Stall{"Helo", Through("HELO"), "Timed out waiting for the reply to HELO", false},
        Stall{"MailFrom", Through("MAIL FROM"), "Timed out waiting for the reply to MAIL FROM", false},
        Stall{"Recipient", Through("RCPT TO"), "Timed out waiting for the reply to RCPT TO", false},
        Stall{"Data", Through("DATA"), "Timed out waiting for the reply to DATA", false},
        Stall{"EndOfData",
              [] {
                  auto s = Through("DATA");
                  s.insert(s.end(), {Reply("354 go on"), ReadData()});
                  return s;
              }(),
              "Timed out waiting for the reply to the end of data", false},
        Stall{"Quit", Through("QUIT"), "Timed out waiting for the reply to QUIT", true},
        // The reply to QUIT came, the close does not.
        Stall{"CloseAfterQuit",
              [] {
                  auto s = Through("QUIT");
                  s.push_back(Reply("221 bye"));
                  return s;
              }(),
              "Timed out waiting for the server to close the connection", true},
        // Continuation lines keep coming, but the wait counts from the command.
        Stall{"GreetingThatTricklesIn",
              [] {
                  std::vector<ScriptStep> s;
                  for (int i = 0; i < 12; ++i)
                      s.insert(s.end(), {Reply("220-still greeting"), Pause(40)});
                  return s;
              }(),
              "Timed out waiting for the greeting", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that stops taking the message: the send loop's wait for the
// socket has the limit of one block of data.
TEST(ServerStalls, WhileTakingTheMessage)
{
    auto script = UpToDataReply();
    script.insert(script.end(), {Gate(), AwaitClose()});
    ScriptedServer server(script);
    MailProbe m;
    m.CountInMilliseconds();
    m.ReplyTimeout = 150;
    // Far more than the socket buffers on both sides hold.
    const std::string line(998, 'x');
    for (int i = 0; i < 40000; ++i)
        m.MailText().Add(line);
    Aim(m, server.port());
    m.TO_Address = "a@x.test";

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone());
    server.Release();
    ASSERT_EQ(server.Finish(), "");

    EXPECT_EQ(m.Errors(), (Errors{{skErrTimeout, "Timed out waiting for the server to take the message"}}));
    EXPECT_EQ(server.Received().find("\r\n.\r\n"), std::string::npos);
    EXPECT_TRUE(m.RecipientsEmpty());
    ExpectSingleDone(m);
}

// No wait runs while the connection is kept for the next send, nor with a
// ReplyTimeout of 0.
TEST(ServerStalls, NoLimitWhileKeptOpenOrWithZero)
{
    auto kept = WholeSend(kFrom, {"a@x.test"});
    kept.resize(kept.size() - 3); // no QUIT
    kept.push_back(AwaitClose());
    ScriptedServer keptServer(kept);
    ScriptedServer silent({AwaitClose()});
    MailProbe k, z;
    for (MailProbe* m : {&k, &z})
        m->CountInMilliseconds();
    k.ReplyTimeout = 100;
    k.KeepConnectionOpen = true;
    z.ReplyTimeout = 0;
    Aim(k, keptServer.port());
    k.TO_Address = "a@x.test";
    Aim(z, silent.port());
    z.TO_Address = "a@x.test";

    k.SetAction(TMailAction::Send_Mail);
    z.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(k.WaitDone());
    ASSERT_TRUE(PumpUntil([&] { return z.Infos(skServerConnected).size() == 1; }));
    // Many times either limit.
    PumpFor(std::chrono::milliseconds(700));
    EXPECT_TRUE(k.Errors().empty());
    EXPECT_TRUE(k.Connected);
    EXPECT_EQ(k.StageNow(), TSendStage::KeptOpen);
    EXPECT_TRUE(z.Errors().empty());
    EXPECT_EQ(z.DoneCount(), 0);
    EXPECT_EQ(z.StageNow(), TSendStage::Dialogue);

    for (MailProbe* m : {&k, &z})
        m->SetAction(TMailAction::Cancel_Skrivo);
    ASSERT_TRUE(k.WaitDone(2));
    ASSERT_TRUE(z.WaitDone(1));
    EXPECT_EQ(keptServer.Finish(), "");
    EXPECT_EQ(silent.Finish(), "");
    EXPECT_TRUE(z.Errors().empty());
}

struct Flood {
    const char* name;
    int lines;          // continuation lines before the final one
    std::size_t length; // of each continuation line, CR LF not counted
    bool ends;          // the reply is too big and ends the send
};

inline void PrintTo(const Flood& c, std::ostream* os) { *os << c.name; }

class LongReply : public ::testing::TestWithParam<Flood> {};

TEST_P(LongReply, EndsTheSendOnlyPastALimit)
{
    const Flood& c = GetParam();
    std::string greeting;
    const std::string line = "220-" + std::string(c.length - 4, 'g') + "\r\n";
    for (int i = 0; i < c.lines; ++i)
        greeting += line;
    greeting += "220 ready\r\n";
    std::vector<ScriptStep> script = {Raw(greeting)};
    if (c.ends) {
        script.push_back(AwaitClose());
    } else {
        auto rest = WholeSend(kFrom, {"a@x.test"});
        script.insert(script.end(), rest.begin() + 1, rest.end());
    }
    ScriptedServer server(script);
    MailProbe m;

    ASSERT_TRUE(SendOnce(m, server));

    if (c.ends) {
        ASSERT_EQ(m.Errors().size(), 1u);
        EXPECT_EQ(m.Errors()[0].first, skErrUnexpectedResponse);
        EXPECT_EQ(m.Errors()[0].second.rfind("Unexpected response: 220", 0), 0u);
        EXPECT_TRUE(server.Received().empty()) << "no HELO after a reply that never ended";
        EXPECT_FALSE(m.MessageAccepted);
    } else {
        EXPECT_TRUE(m.Errors().empty());
        EXPECT_TRUE(m.MessageAccepted);
    }
    ExpectSingleDone(m);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LongReply,
    ::testing::Values(Flood{"ThousandLines", 999, 20, false}, Flood{"ThousandAndOneLines", 1000, 20, true},
                      Flood{"JustUnderOneMebibyte", 500, 2090, false},
                      Flood{"OverOneMebibyte", 520, 2090, true}),
    [](const auto& info) { return std::string(info.param.name); });
