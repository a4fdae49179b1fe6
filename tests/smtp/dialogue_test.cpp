// The SMTP dialogue against scripted servers: command order, the recipient
// walk, reply-line rules and how replies are cut into receives.
#include "mail_probe.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

TEST(SmtpDialogue, RefusedRecipientIsReportedAndTheWalkGoesOn)
{
    const std::string A = "a@example.test", B = "b@example.test", C = "c@example.test", D = "d@example.test";
    ScriptedServer server({Reply("220 ready"), Expect("HELO " + LocalHostName()), Reply("250 hello"),
                           Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 ok"), Expect("RCPT TO:<" + A + ">"),
                           Reply("250 ok"), Expect("RCPT TO:<" + B + ">"), Reply("250 ok"),
                           Expect("RCPT TO:<" + C + ">"), Reply("550 no such user"), Expect("RCPT TO:<" + D + ">"),
                           Reply("250 ok"), Expect("DATA"), Reply("354 go on"), ReadData(), Reply("250 queued"),
                           Expect("QUIT"), Reply("221 bye"), CloseConnection()});
    MailProbe m;
    m.TO_Name = "Alice";
    m.ListTo().Add(B + "|Bob");
    m.Listcc().Add(C);
    m.ListBcc().Add(D + "|Dora");

    ASSERT_TRUE(SendOnce(m, server, A));

    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(server.Received(), Commands({"HELO " + LocalHostName(), "MAIL FROM:<" + kFrom + ">",
                                           "RCPT TO:<" + A + ">", "RCPT TO:<" + B + ">", "RCPT TO:<" + C + ">",
                                           "RCPT TO:<" + D + ">", "DATA"}) +
                                     server.Messages()[0] + Commands({".", "QUIT"}));
    EXPECT_EQ(m.Infos(skRecipient), (std::vector<std::string>{A, B, C, D}));
    EXPECT_EQ(m.Infos(skBadAddress), (std::vector<std::string>{C}));
    // The refusal is reported before the next recipient goes out.
    int bad = m.Find(MailEvent::Info, skBadAddress, C);
    int nextOut = m.Find(MailEvent::Info, skTraceOut, "RCPT TO:<" + D + ">\r\n");
    ASSERT_GE(bad, 0);
    EXPECT_GT(nextOut, bad);
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_EQ(m.Infos(skMessageAccepted).size(), 1u);
    EXPECT_TRUE(m.MessageAccepted);
    ExpectSingleDone(m);
    // A normal end keeps the recipients, with the head entry the start added.
    EXPECT_EQ(m.TO_Address, A);
    EXPECT_EQ(MailProbe::Lines(m.ListTo()), (std::vector<std::string>{A + "|Alice", B + "|Bob"}));
    EXPECT_EQ(MailProbe::Lines(m.Listcc()), (std::vector<std::string>{C}));
}

struct WalkCase {
    const char* name;
    std::string to;
    std::vector<std::string> listTo, cc, bcc;
    std::vector<std::string> rcpt; // RCPT TO order; the first becomes TO_Address
};

// Test names instead of raw bytes in failure messages.
inline void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class RecipientWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RecipientWalk, SendsEachRecipientOnceInOrder)
{
    const WalkCase& c = GetParam();
    ScriptedServer server(WholeSend(kFrom, c.rcpt));
    MailProbe m;
    Aim(m, server.port());
    m.TO_Address = c.to;
    for (const auto& e : c.listTo)
        m.ListTo().Add(e);
    for (const auto& e : c.cc)
        m.Listcc().Add(e);
    for (const auto& e : c.bcc)
        m.ListBcc().Add(e);

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone());
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(m.Infos(skRecipient), c.rcpt);
    EXPECT_EQ(m.TO_Address, c.rcpt.front());
    EXPECT_TRUE(m.MessageAccepted);
    EXPECT_TRUE(m.Errors().empty());
    ExpectSingleDone(m);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RecipientWalk,
    ::testing::Values(
        WalkCase{"OnlyToAddress", "a@x.test", {}, {}, {}, {"a@x.test"}},
        WalkCase{"EveryList", "a@x.test", {"b@x.test|Bee", "e@x.test"}, {"c@x.test"}, {"d@x.test|Dee"},
                 {"a@x.test", "b@x.test", "e@x.test", "c@x.test", "d@x.test"}},
        WalkCase{"FirstFromListTo", "", {"b@x.test|Bee", "e@x.test"}, {"c@x.test"}, {},
                 {"b@x.test", "e@x.test", "c@x.test"}},
        WalkCase{"FirstFromCc", "", {}, {"c@x.test|Cee", "e@x.test"}, {"d@x.test"},
                 {"c@x.test", "e@x.test", "d@x.test"}},
        WalkCase{"FirstFromBcc", "", {}, {}, {"d@x.test", "f@x.test"}, {"d@x.test", "f@x.test"}},
        // An empty head address still uses up the head entry of ListTo.
        WalkCase{"EmptyHeadOfListTo", "", {"|Nobody", "b@x.test"}, {"c@x.test"}, {"d@x.test"},
                 {"c@x.test", "b@x.test", "d@x.test"}},
        // Empty lists between full ones are skipped.
        WalkCase{"GapInTheMiddle", "a@x.test", {}, {}, {"d@x.test"}, {"a@x.test", "d@x.test"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct GreetingCase {
    const char* name;
    std::vector<ScriptStep> greeting;
    std::vector<std::string> traced; // skTraceIn of the greeting lines
    std::string error;               // empty: HELO follows the last line
};

inline void PrintTo(const GreetingCase& c, std::ostream* os) { *os << c.name; }

class Greeting : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(Greeting, IsAnsweredAfterItsFinalLineOrRefused)
{
    const GreetingCase& c = GetParam();
    std::vector<ScriptStep> script = c.greeting;
    if (c.error.empty()) {
        auto rest = WholeSend(kFrom, {"a@x.test"});
        script.insert(script.end(), rest.begin() + 1, rest.end());
    } else {
        script.push_back(AwaitClose());
    }
    ScriptedServer server(script);
    MailProbe m;
    ASSERT_TRUE(SendOnce(m, server));

    auto traced = m.Infos(skTraceIn);
    ASSERT_GE(traced.size(), c.traced.size());
    EXPECT_EQ(std::vector<std::string>(traced.begin(), traced.begin() + static_cast<long>(c.traced.size())),
              c.traced);
    if (c.error.empty()) {
        // HELO goes out once, after the greeting's last line was traced.
        int lastGreeting = m.Find(MailEvent::Info, skTraceIn, c.traced.back());
        int helo = m.Find(MailEvent::Info, skTraceOut, "HELO " + LocalHostName() + "\r\n");
        ASSERT_GE(helo, 0);
        EXPECT_GT(helo, lastGreeting);
        EXPECT_TRUE(m.Errors().empty());
        EXPECT_TRUE(m.MessageAccepted);
    } else {
        EXPECT_EQ(traced, c.traced);
        EXPECT_EQ(m.Errors(), (std::vector<std::pair<int, std::string>>{{skErrUnexpectedResponse, c.error}}));
        EXPECT_EQ(server.Received(), "");
        EXPECT_TRUE(server.PeerClosed());
        EXPECT_FALSE(m.MessageAccepted);
        EXPECT_TRUE(m.RecipientsEmpty());
    }
    ExpectSingleDone(m);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Greeting,
    ::testing::Values(
        GreetingCase{"OneLine", {Reply("220 ready")}, {"220 ready"}, ""},
        GreetingCase{"TwoLines", {Reply("220-first"), Pause(100), Reply("220 second")}, {"220-first", "220 second"}, ""},
        GreetingCase{"TwoLinesInOneReceive", {Raw("220-first\r\n220 second\r\n")}, {"220-first", "220 second"}, ""},
        GreetingCase{"CodeAlone", {Reply("220")}, {"220"}, ""},
        // Far past RFC 5321's 512 characters, still under the cap.
        GreetingCase{"LongLine", {Reply("220 " + std::string(40000, 'x'))}, {"220 " + std::string(40000, 'x')}, ""},
        GreetingCase{"CodeAndHyphenAlone", {Reply("220-"), Reply("220 go")}, {"220-", "220 go"}, ""},
        GreetingCase{"LoneLfStaysInTheLine", {Raw("220 one\ntwo\r\n")}, {"220 one\ntwo"}, ""},
        GreetingCase{"LoneCrStaysInTheLine", {Raw("220 one\rtwo\r\n")}, {"220 one\rtwo"}, ""},
        // An empty line is traced and moves nothing.
        GreetingCase{"EmptyLineFirst", {Raw("\r\n220 ready\r\n")}, {"", "220 ready"}, ""},
        GreetingCase{"Busy4xx", {Reply("421 too busy")}, {"421 too busy"}, "Unexpected response: 421 too busy"},
        GreetingCase{"Refused5xx", {Reply("554 go away")}, {"554 go away"}, "Unexpected response: 554 go away"},
        GreetingCase{"LeadingHyphen", {Reply("-220 odd")}, {"-220 odd"}, "Unexpected response: -220 odd"},
        // The first line of a negative multi-line reply ends the send; the rest is not read.
        GreetingCase{"NegativeContinuation", {Raw("421-busy\r\n421 still busy\r\n")}, {"421-busy"},
                     "Unexpected response: 421-busy"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChunkCase {
    const char* name;
    std::vector<ScriptStep> (*script)();
};

inline void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class ReplyChunks : public ::testing::TestWithParam<ChunkCase> {};

// However the replies are cut into receives, the dialogue is the same.
TEST_P(ReplyChunks, MakeNoDifference)
{
    ScriptedServer server(GetParam().script());
    MailProbe m;
    ASSERT_TRUE(SendOnce(m, server));
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(server.Received(), Commands({"HELO " + LocalHostName(), "MAIL FROM:<" + kFrom + ">",
                                           "RCPT TO:<a@x.test>", "DATA"}) +
                                     server.Messages()[0] + Commands({".", "QUIT"}));
    EXPECT_EQ(m.Infos(skTraceIn), (std::vector<std::string>{"220 ready", "250 hello", "250 sender ok",
                                                             "250 recipient ok", "354 go on", "250 queued",
                                                             "221 bye"}));
    EXPECT_TRUE(m.MessageAccepted);
    ExpectSingleDone(m);
}

namespace {

std::vector<ScriptStep> Join(std::vector<ScriptStep> a, const std::vector<ScriptStep>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<ScriptStep> AfterMailFrom()
{
    return {Expect("RCPT TO:<a@x.test>"), Reply("250 recipient ok"), Expect("DATA"), Reply("354 go on"), ReadData(),
            Reply("250 queued"), Expect("QUIT"), Reply("221 bye"), CloseConnection()};
}

// The HELO reply comes with the greeting: it is taken as the reply to HELO
// once HELO has gone out.
std::vector<ScriptStep> TwoRepliesInOneReceive()
{
    return Join({Raw("220 ready\r\n250 hello\r\n"), Expect("HELO " + LocalHostName()),
                 Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 sender ok")},
                AfterMailFrom());
}

// Cut inside the text and between CR and LF.
std::vector<ScriptStep> OneReplyOverSeveralReceives()
{
    return Join({Raw("22"), Pause(100), Raw("0 rea"), Pause(100), Raw("dy\r"), Pause(100), Raw("\n"),
                 Expect("HELO " + LocalHostName()), Raw("250 hel"), Pause(100), Raw("lo\r\n"),
                 Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 sender ok")},
                AfterMailFrom());
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Receives, ReplyChunks,
                         ::testing::Values(ChunkCase{"TwoRepliesInOneReceive", TwoRepliesInOneReceive},
                                           ChunkCase{"OneReplyOverSeveralReceives", OneReplyOverSeveralReceives}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Up to the reply that accepts or refuses the end of data.
std::vector<ScriptStep> UpToEndOfData()
{
    auto s = UpToDataReply();
    s.push_back(ReadData());
    return s;
}

std::vector<ScriptStep> Then(std::vector<ScriptStep> s, std::initializer_list<ScriptStep> more)
{
    s.insert(s.end(), more.begin(), more.end());
    return s;
}

struct BadReplyCase {
    const char* name;
    std::vector<ScriptStep> script;
    std::string line;     // the reply line that ends the dialogue
    std::size_t messages; // messages the server read
};

inline void PrintTo(const BadReplyCase& c, std::ostream* os) { *os << c.name; }

std::vector<ScriptStep> AsDataReply(const std::string& bytes)
{
    auto s = UpToDataReply();
    s.back() = Raw(bytes);
    s.push_back(AwaitClose());
    return s;
}

} // namespace

class BadReply : public ::testing::TestWithParam<BadReplyCase> {};

// A line that is no valid reply, or a reply of the wrong kind for the command,
// ends the dialogue as an unexpected response: never as acceptance, and
// nothing further is sent.
TEST_P(BadReply, EndsTheDialogueAsUnexpected)
{
    const BadReplyCase& c = GetParam();
    ScriptedServer server(c.script);
    MailProbe m;
    ASSERT_TRUE(SendOnce(m, server));

    EXPECT_EQ(m.Errors(), (Errors{{skErrUnexpectedResponse, "Unexpected response: " + c.line}}));
    EXPECT_EQ(m.Infos(skTraceIn).back(), c.line);
    EXPECT_TRUE(m.Infos(skMessageAccepted).empty());
    EXPECT_FALSE(m.MessageAccepted);
    EXPECT_EQ(server.Messages().size(), c.messages);
    EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
    EXPECT_TRUE(server.PeerClosed());
    EXPECT_TRUE(m.RecipientsEmpty());
    ExpectSingleDone(m);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadReply,
    ::testing::Values(
        BadReplyCase{"TextAfterTheDot", Then(UpToEndOfData(), {Reply("OK thanks"), AwaitClose()}), "OK thanks", 1},
        BadReplyCase{"IntermediateAfterTheDot", Then(UpToEndOfData(), {Reply("354 more?"), AwaitClose()}),
                     "354 more?", 1},
        // Taking it as the go-ahead would send the header lines as commands.
        BadReplyCase{"CompletionToData", AsDataReply("250 go\r\n"), "250 go", 0},
        BadReplyCase{"CodeLessLineInsideAReply", {Raw("220-hi\r\nno code here\r\n220 ready\r\n"), AwaitClose()},
                     "no code here", 0},
        BadReplyCase{"IntermediateToHelo",
                     {Reply("220 ready"), Expect("HELO " + LocalHostName()), Reply("354 what"), AwaitClose()},
                     "354 what", 0},
        BadReplyCase{"PreliminaryGreeting", {Reply("120 wait"), AwaitClose()}, "120 wait", 0},
        BadReplyCase{"UnknownClass", {Reply("220 ready"), Expect("HELO " + LocalHostName()), Reply("650 odd"),
                                      AwaitClose()},
                     "650 odd", 0},
        BadReplyCase{"LetterInTheCode", {Reply("2x0 ready"), AwaitClose()}, "2x0 ready", 0},
        BadReplyCase{"TwoDigits", {Reply("22"), AwaitClose()}, "22", 0},
        // Only a blank or "-" may follow the code.
        BadReplyCase{"CodeRunsOn", {Reply("220421 ready"), AwaitClose()}, "220421 ready", 0},
        // Code-less in the recipient state is no refusal of a recipient.
        BadReplyCase{"CodeLessRecipientReply",
                     {Reply("220 ready"), Expect("HELO " + LocalHostName()), Reply("250 hello"),
                      Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 ok"), Expect("RCPT TO:<a@x.test>"),
                      Reply("-550 odd"), AwaitClose()},
                     "-550 odd", 0},
        // A zero byte keeps the rest of the receive, and makes the line invalid.
        BadReplyCase{"ZeroByteInTheGreeting", {Raw(std::string("220 re\0ady\r\n", 12)), AwaitClose()},
                     std::string("220 re\0ady", 10), 0},
        BadReplyCase{"ZeroByteAfterTheCode", Then(UpToEndOfData(), {Raw(std::string("554\0 no\r\n", 9)), AwaitClose()}),
                     std::string("554\0 no", 7), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that floods one line without a line end: the dialogue ends at
// the line cap, with the start of the line in the error text.
TEST(SmtpDialogue, ReplyLineWithoutEndIsCutOffAtTheCap)
{
    const std::string flood = "220 " + std::string(4 * 1024 * 1024, 'x');
    ScriptedServer server({Raw(flood), AwaitClose()});
    MailProbe m;
    // What the component held of the line when it gave up.
    std::size_t held = 0;
    auto record = m.OnMailError;
    m.OnMailError = [&](TObject* s, SkrivoError e, const std::string& t) {
        held = m.LineBufferSize();
        record(s, e, t);
    };

    ASSERT_TRUE(SendOnce(m, server));

    auto errors = m.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, skErrUnexpectedResponse);
    EXPECT_EQ(errors[0].second, "Unexpected response: " + flood.substr(0, 512));
    EXPECT_TRUE(m.Infos(skTraceIn).empty());
    EXPECT_TRUE(server.PeerClosed());
    EXPECT_EQ(server.Received(), "");
    EXPECT_GT(held, 64u * 1024);
    EXPECT_LE(held, 64u * 1024 + 2048);
    ExpectSingleDone(m);
}
