// What skrivo-send reports and how it exits, so that a script can act on
// it: against scripted peers for replies a real server gives only under
// load or trouble, and against a real SMTP server (aiosmtpd).
#include "mail_probe.h"
#include "scripted_server.h"
#include "send_support.h"
#include "smtp_fixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Script = std::vector<ScriptStep>;

// Flattens the parts, in the order given, into the single list of steps a ScriptedServer takes. An
// empty part adds nothing, and a part with one step must still be a Script, hence the braces
// around a lone {AwaitClose()}.
Script Join(std::initializer_list<Script> parts)
{
    Script all;
    for (const Script& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// In SMTP the server speaks first, so the 220 comes before the client's HELO. The expected name is
// asked for at run time because it differs from one machine to the next.
Script Greeting() { return {Reply("220 scripted"), Expect("HELO " + LocalHostName()), Reply("250 hello")}; }

// MAIL FROM to the reply to the end of data, every recipient accepted.
Script Message(const std::string& endReply = "250 queued")
{
    // Stops after the reply to the end of data and leaves the connection open, so that each test
    // can append its own ending: a normal Quit(), silence, a 421 or a close.
    return {Expect("MAIL FROM:<me@test>"), Reply("250 ok"),      Expect("RCPT TO:<a@test>"), Reply("250 ok"),
            Expect("DATA"),                Reply("354 go ahead"), ReadData(),                 Reply(endReply)};
}

Script Quit() { return {Expect("QUIT"), Reply("221 bye"), CloseConnection()}; }

// Puts the options every run shares before the test's own. No recipient is among them, so the
// caller must pass at least --to.
std::vector<std::string> Args(std::uint16_t port, std::vector<std::string> more)
{
    std::vector<std::string> all = {"--server", "127.0.0.1", "--port", std::to_string(port), "--from", "me@test"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(Outcomes, AnUnansweredQuitAfterAcceptanceIsSuccessWithAWarning)
{
    // The 250 for the message has already gone out when QUIT is left unanswered, so the one second
    // of silence can no longer change the outcome: exit 0, with a warning.
    ScriptedServer server(Join({Greeting(), Message(), {Expect("QUIT"), AwaitClose()}}));
    ChildResult r = Send(Args(server.port(), {"--to", "a@test", "--silence-timeout", "1"}));
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Searched for rather than compared whole, since without --quiet progress lines share stderr
    // with the warning.
    EXPECT_NE(r.err.find("skrivo-send: warning: after the server accepted the message: Timed out waiting for "
                         "the reply to QUIT (--silence-timeout)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skrivo-send: message accepted by 127.0.0.1:"), std::string::npos) << r.err;
}

// The server's reply decides: 4xx may work later, 5xx will not, and a reply
// that breaks the protocol is a failure of the server, as a network one is.
TEST(Outcomes, ATemporaryRefusalExits4APermanentOne1AndABrokenReply3)
{
    const std::string overLong(70000, 'x');
    // err leaves out the leading "skrivo-send: " and the final newline, which the comparison adds.
    // Where several lines are expected, the later ones must spell out the prefix themselves.
    struct Case {
        const char* label;
        Script script;
        std::vector<std::string> recipients;
        int exitCode;
        std::string err;
    };
    // With every recipient refused, one permanent refusal outweighs the temporary ones, whatever
    // their order. 450 then 451 exits 4 and quotes the last reply, 451; 550 then 451 exits 1 and
    // quotes the 550, although it came first. The scripts end in AwaitClose(), so it is the client
    // that has to hang up.
    const Case cases[] = {
        {"4xx to MAIL FROM",
         Join({Greeting(), {Expect("MAIL FROM:<me@test>"), Reply("451 4.3.0 try again later"), AwaitClose()}}),
         {"--to", "a@test"}, 4, "Unexpected response: 451 4.3.0 try again later"},
        {"4xx to the end of data", Join({Greeting(), Message("452 4.3.1 insufficient storage"), {AwaitClose()}}),
         {"--to", "a@test"}, 4, "Unexpected response: 452 4.3.1 insufficient storage"},
        {"421 to HELO", {Reply("220 scripted"), Expect("HELO " + LocalHostName()), Reply("421 4.3.2 closing"),
                         AwaitClose()},
         {"--to", "a@test"}, 4, "Unexpected response: 421 4.3.2 closing"},
        {"5xx to MAIL FROM", Join({Greeting(), {Expect("MAIL FROM:<me@test>"), Reply("550 5.7.1 no"), AwaitClose()}}),
         {"--to", "a@test"}, 1, "Unexpected response: 550 5.7.1 no"},
        {"5xx to the end of data", Join({Greeting(), Message("554 5.6.0 refused"), {AwaitClose()}}),
         {"--to", "a@test"}, 1, "Unexpected response: 554 5.6.0 refused"},
        // No DATA after the last refusal: whether any was for good decides.
        {"every recipient refused for now",
         Join({Greeting(),
               {Expect("MAIL FROM:<me@test>"), Reply("250 ok"), Expect("RCPT TO:<a@test>"),
                Reply("450 4.2.1 mailbox busy"), Expect("RCPT TO:<b@test>"), Reply("451 4.3.0 try later"),
                Expect("QUIT"), AwaitClose()}}),
         {"--to", "a@test", "--cc", "b@test"}, 4,
         "warning: recipient temporarily refused: a@test\nskrivo-send: warning: recipient temporarily refused: "
         "b@test\nskrivo-send: All recipients refused for now: 451 4.3.0 try later"},
        {"every recipient refused, one for good",
         Join({Greeting(),
               {Expect("MAIL FROM:<me@test>"), Reply("250 ok"), Expect("RCPT TO:<a@test>"),
                Reply("550 5.1.1 no such user"), Expect("RCPT TO:<b@test>"), Reply("451 4.3.0 try later"),
                Expect("QUIT"), AwaitClose()}}),
         {"--to", "a@test", "--cc", "b@test"}, 1,
         "warning: recipient refused: a@test\nskrivo-send: warning: recipient temporarily refused: "
         "b@test\nskrivo-send: All recipients refused: 550 5.1.1 no such user"},
        {"a greeting with no reply code", {Reply("hello, this is no SMTP server"), AwaitClose()},
         {"--to", "a@test"}, 3, "Unexpected response: hello, this is no SMTP server"},
        {"2xx where 3xx belongs",
         Join({Greeting(),
               {Expect("MAIL FROM:<me@test>"), Reply("250 ok"), Expect("RCPT TO:<a@test>"), Reply("250 ok"),
                Expect("DATA"), Reply("250 ok"), AwaitClose()}}),
         {"--to", "a@test"}, 3, "Unexpected response: 250 ok"},
        // The refusal before it was the recipient's and ended nothing.
        {"a line too long after a temporarily refused recipient",
         Join({Greeting(),
               {Expect("MAIL FROM:<me@test>"), Reply("250 ok"), Expect("RCPT TO:<a@test>"),
                Reply("450 4.2.1 mailbox busy"), Expect("RCPT TO:<b@test>"), Raw(overLong), AwaitClose()}}),
         {"--to", "a@test", "--cc", "b@test"}, 3,
         "warning: recipient temporarily refused: a@test\nskrivo-send: Unexpected response: " +
             overLong.substr(0, 512)},
    };
    // A new server and a new client process for each row, so no connection state carries over; the
    // trace names the row that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedServer server(c.script);
        std::vector<std::string> more = c.recipients;
        // Silences progress but not warnings or errors, which is what makes an exact comparison of
        // stderr possible below.
        more.push_back("--quiet");
        ChildResult r = Send(Args(server.port(), more));
        EXPECT_EQ(server.Finish(), "");
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Equality also proves that nothing else was printed, such as a second warning for the
        // same recipient.
        EXPECT_EQ(r.err, "skrivo-send: " + c.err + "\n");
    }
}

// One accepted recipient out of three is enough for the message to go out and the exit status to
// be 0; the refusals show up only as warnings.
TEST(Outcomes, EachRefusedRecipientIsWarnedOnceTemporaryOnesSaySo)
{
    // The hyphen in "550-5.1.1" marks a reply that continues on the next line. A client that took
    // the two lines for two replies would read the second as the answer for c@test and report that
    // address as refused for good.
    ScriptedServer server(Join({Greeting(),
                                {Expect("MAIL FROM:<me@test>"), Reply("250 ok"), Expect("RCPT TO:<a@test>"),
                                 Reply("250 ok"), Expect("RCPT TO:<b@test>"),
                                 Reply("550-5.1.1 no such user\r\n550 5.1.1 really none"), Expect("RCPT TO:<c@test>"),
                                 Reply("450 4.2.1 mailbox busy"), Expect("DATA"), Reply("354 go ahead"), ReadData(),
                                 Reply("250 queued")},
                                Quit()}));
    ChildResult r = Send(Args(server.port(), {"--to", "a@test", "--cc", "b@test", "--bcc", "c@test", "--quiet"}));
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Warnings follow the order of the RCPT commands and name the address without the server's
    // text. The accepted a@test must not appear.
    EXPECT_EQ(r.err, "skrivo-send: warning: recipient refused: b@test\n"
                     "skrivo-send: warning: recipient temporarily refused: c@test\n");
}

// ---- mended: --repeat delivers every message ------------------------------------

TEST(Outcomes, RepeatDeliversEveryMessageWhenTheKeptConnectionEnds)
{
    struct Case {
        const char* label;
        Script ending; // how the server ends each connection but the last
        Script last;   // and the last one, after the message it takes
        bool warns421;
    };
    // In the last two rows the ending begins with the next message's MAIL FROM. Message 2 is thus
    // started on connection 1, cut off, and delivered whole on connection 2; message 3 goes the
    // same way from 2 to 3. After message 3 no MAIL FROM follows, so the last connection needs
    // Quit() instead.
    const Case cases[] = {
        {"closes right after each 250", {CloseConnection()}, {CloseConnection()}, false},
        {"says 421 right after each 250", {Reply("421 4.3.2 closing"), CloseConnection()},
         {Reply("421 4.3.2 closing"), CloseConnection()}, true},
        {"closes before answering the next MAIL FROM", {Expect("MAIL FROM:<me@test>"), CloseConnection()}, Quit(),
         false},
        {"answers the next MAIL FROM with 421",
         {Expect("MAIL FROM:<me@test>"), Reply("421 4.3.2 shutting down"), CloseConnection()}, Quit(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each connection takes one message; the one the server ended
        // before its first reply goes again over the next.
        ScriptedServer server(Join({Greeting(), Message(), c.ending, {NextConnection()}, Greeting(), Message(),
                                    c.ending, {NextConnection()}, Greeting(), Message(), c.last}));
        ChildResult r = Send(Args(server.port(), {"--to", "a@test", "--repeat", "3", "--quiet",
                                                  "--silence-timeout", "10"}));
        EXPECT_EQ(server.Finish(), "");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Exit status 0 alone would not show a message lost or sent twice during a reconnect; the
        // count of exactly three does.
        EXPECT_EQ(server.Messages().size(), 3u);
        // Checked both ways: the warning must appear in the 421 rows and be absent from the
        // others. The text searched for stops after "4.3.2 " because the rows continue
        // differently, "closing" or "shutting down".
        EXPECT_EQ(r.err.find("warning: the server closed the connection with \"421 4.3.2 ") != std::string::npos,
                  c.warns421)
            << r.err;
    }
}

// The body file holds 12 bytes, but its "\n" travels as CRLF, which makes 13. Both lines are
// searched for as one string, so the 100% line must come directly before the acceptance line, with
// no stale count between them.
TEST(Outcomes, TheLastProgressLineShowsTheBytesReallySent)
{
    SmtpServer server;
    TempDir files;
    WriteWholeFile(files.File("body.txt"), "hello there\n");
    ChildResult r = Send(Args(server.port(), {"--to", "a@test", "--body", files.File("body.txt")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("skrivo-send: sending text: 13 bytes of 13 bytes (100%)\n"
                         "skrivo-send: message accepted by"),
              std::string::npos)
        << r.err;
}

TEST(Outcomes, HelpNamesEveryExitStatus)
{
    ChildResult help = Send({"--help"});
    // Each phrase ties the number to the start of its meaning, so swapping two statuses in the
    // help text fails as well.
    for (const char* status : {"0 the server accepted", "1 the server refused", "2 bad usage", "3 network",
                               "4 a temporary refusal"})
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
}

} // namespace
