// EHLO, STARTTLS and pipelining against scripted servers that log every
// byte: the faults a real server does not make, each ending the send as
// it should, with nothing sent in plain text that should not be.
#include "mail_probe.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

namespace {

// The bare command without a line end, so the same string serves both as the line a script expects
// and as part of a transcript.
std::string Ehlo() { return "EHLO " + LocalHostName(); }

// A multi-line EHLO reply offering `extensions`.
ScriptStep Offer(const std::vector<std::string>& extensions)
{
    // A hyphen after the code says more lines follow, a blank marks the last one. With no
    // extensions the first line is also the last, so it takes the blank.
    std::string text = extensions.empty() ? "250 relay.test\r\n" : "250-relay.test\r\n";
    // Only the last entry gets the blank: PIPELINING and SIZE 1000 become "250-PIPELINING" and
    // then "250 SIZE 1000".
    for (std::size_t i = 0; i < extensions.size(); ++i)
        text += (i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i] + "\r\n";
    return Raw(text);
}

// Up to the go-ahead for STARTTLS, its reply `goAhead` given raw.
std::vector<ScriptStep> UpToStartTls(const std::string& goAhead)
{
    // The go-ahead is raw so that a case can put further bytes into the same write, right behind
    // the 220 line. The caller appends what the server does next.
    return {Reply("220 ready"), Expect(Ehlo()), Offer({"PIPELINING", "STARTTLS"}), Expect("STARTTLS"), Raw(goAhead)};
}

MailProbe& StartTlsProbe(MailProbe& m, bool shortWaits)
{
    m.Tls.Mode = TTlsMode::StartTls;
    // The waits' own limits, the handshake's too, counted in milliseconds.
    if (shortWaits)
        m.CountInMilliseconds();
    return m;
}

// What came after the plain commands: a TLS record, if anything.
void ExpectOnlyTlsAfter(const std::string& received, const std::string& plain)
{
    // If fewer bytes arrived than `plain` holds, this comparison fails and leaves the helper,
    // which keeps the second substr from throwing out_of_range. It leaves only the helper: the
    // calling test goes on.
    ASSERT_EQ(received.substr(0, plain.size()), plain);
    const std::string rest = received.substr(plain.size());
    // Nothing at all is fine too, as when the send ends before any handshake starts.
    if (!rest.empty()) {
        EXPECT_EQ(rest[0], '\x16') << "a TLS handshake record, not text";
        // The first byte vouches only for the start of the rest, so the whole of it is searched
        // for an envelope in plain text.
        EXPECT_EQ(rest.find("MAIL FROM"), std::string::npos);
    }
}

} // namespace

// Each row runs a fresh server and probe with STARTTLS required, and must end in exactly one
// error, one OnDone and no accepted message.
TEST(ExtendedDialogue, StartTlsRequiredEndsTheSendWhenTheServerDoesNotGoAlong)
{
    struct Case {
        const char* what;
        std::vector<ScriptStep> script;
        std::string plain;          // every byte the server gets in plain text
        // Also picks the waits: only a row expecting skErrTimeout runs with limits counted in
        // milliseconds.
        SkrivoError error;
        std::string text;           // the start of the error's text
    };
    const Case cases[] = {
        {"STARTTLS not offered",
         {Reply("220 ready"), Expect(Ehlo()), Offer({"PIPELINING", "SIZE 1000"}), AwaitClose()},
         Commands({Ehlo()}), skErrStartTlsNotOffered, "The server does not offer STARTTLS"},
        {"454 to STARTTLS",
         {Reply("220 ready"), Expect(Ehlo()), Offer({"STARTTLS"}), Expect("STARTTLS"),
          Reply("454 4.7.0 TLS not available due to temporary reason"), AwaitClose()},
         Commands({Ehlo(), "STARTTLS"}), skErrStartTlsRefused, "The server refused STARTTLS: 454 4.7.0"},
        {"bytes injected behind the go-ahead",
         [] {
             // A complete extra line in the same write as the 220. It must count as injected data
             // and not be taken as the answer to a later command.
             auto s = UpToStartTls("220 go ahead\r\n250-injected\r\n");
             s.push_back(AwaitClose());
             return s;
         }(),
         Commands({Ehlo(), "STARTTLS"}), skErrStartTlsInjection, "Data after the reply to STARTTLS"},
        {"bytes injected in the go-ahead's line",
         [] {
             // Here the extra bytes, "250 x", have no line end, so they never form a reply line.
             // Looking only for complete lines would miss them.
             auto s = UpToStartTls("220 go ahead\r\n250 x");
             s.push_back(AwaitClose());
             return s;
         }(),
         Commands({Ehlo(), "STARTTLS"}), skErrStartTlsInjection, "Data after the reply to STARTTLS"},
        {"garbage instead of a handshake",
         [] {
             // The pause keeps the text out of the receive that brings the go-ahead. Without it
             // the bytes could arrive together and the row would end as skErrStartTlsInjection
             // instead of a failed handshake.
             auto s = UpToStartTls("220 go ahead\r\n");
             s.push_back(Pause(200));
             s.push_back(Raw("250 this is no TLS at all\r\n"));
             s.push_back(AwaitClose());
             return s;
         }(),
         Commands({Ehlo(), "STARTTLS"}), skErrTlsHandshake, "TLS handshake failed: "},
        {"close in the handshake",
         [] {
             auto s = UpToStartTls("220 go ahead\r\n");
             s.push_back(Pause(200));
             s.push_back(CloseConnection());
             return s;
         }(),
         Commands({Ehlo(), "STARTTLS"}), skErrTlsHandshake, "TLS handshake failed: the server closed"},
        {"stall in the handshake",
         [] {
             auto s = UpToStartTls("220 go ahead\r\n");
             // Silent: the handshake's own limit ends it.
             s.push_back(AwaitClose());
             return s;
         }(),
         Commands({Ehlo(), "STARTTLS"}), skErrTimeout, "Timed out waiting for the TLS handshake"},
        {"EHLO refused",
         {Reply("220 ready"), Expect(Ehlo()), Reply("502 5.5.1 command not implemented"), AwaitClose()},
         Commands({Ehlo()}), skErrEhloRefused, "The server refused EHLO: 502"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        MailProbe m;
        // The other rows keep the normal count, so that a millisecond limit cannot end them ahead
        // of the error they are about.
        StartTlsProbe(m, c.error == skErrTimeout);
        ASSERT_TRUE(SendOnce(m, server));
        // Must be an ASSERT, since the next lines index the first error.
        ASSERT_EQ(m.Errors().size(), 1u);
        EXPECT_EQ(m.Errors()[0].first, c.error);
        // rfind from position 0 can match only at the start, so 0 means the text begins with
        // `c.text` and the rest of it may vary.
        EXPECT_EQ(m.Errors()[0].second.rfind(c.text, 0), 0u) << m.Errors()[0].second;
        EXPECT_FALSE(m.MessageAccepted);
        ExpectSingleDone(m);
        ExpectOnlyTlsAfter(server.Received(), c.plain);
        EXPECT_TRUE(server.PeerClosed());
    }
}

// Only the extended greeting is asked for here, not STARTTLS, so a 500 to EHLO leads to HELO on
// the same connection. With STARTTLS required, a refused EHLO ends the send, as the last row of
// the table above shows.
TEST(ExtendedDialogue, ARefusedEhloFallsBackToHeloOnlyWhenNothingNeedsAnExtension)
{
    ScriptedServer server({Reply("220 ready"), Expect(Ehlo()), Reply("500 5.5.2 what?"),
                           Expect("HELO " + LocalHostName()), Reply("250 hello"), Expect("MAIL FROM:<" + kFrom + ">"),
                           Reply("250 ok"), Expect("RCPT TO:<a@x.test>"), Reply("250 ok"), Expect("DATA"),
                           Reply("354 go on"), ReadData(), Reply("250 queued"), Expect("QUIT"), Reply("221 bye"),
                           CloseConnection()});
    MailProbe m;
    m.ExtendedGreeting = true;
    ASSERT_TRUE(SendOnce(m, server));
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_TRUE(m.MessageAccepted);
    // HELO brings no list of extensions, so a successful send still leaves the capabilities
    // unknown.
    EXPECT_FALSE(m.Capabilities.Known);
}

TEST(ExtendedDialogue, APipelinedEnvelopeGoesOutAtOnceAndItsRepliesAreMatchedInOrder)
{
    const std::string A = "a@x.test", B = "b@x.test", C = "c@x.test";
    // Every command is read before the first reply is written: a client
    // that waited for replies would stall here.
    ScriptedServer server({Reply("220 ready"), Expect(Ehlo()), Offer({"PIPELINING", "8BITMIME"}),
                           Expect("MAIL FROM:<" + kFrom + ">"), Expect("RCPT TO:<" + A + ">"),
                           Expect("RCPT TO:<" + B + ">"), Expect("RCPT TO:<" + C + ">"), Expect("DATA"),
                           Raw("250 sender ok\r\n250 ok\r\n550 5.1.1 no such user\r\n250 ok\r\n354 go on\r\n"),
                           ReadData(), Reply("250 queued"), Expect("QUIT"), Reply("221 bye"), CloseConnection()});
    MailProbe m;
    m.ExtendedGreeting = true;
    // The three recipients come from three places, the address given to SendOnce, the To list and
    // the Cc list, and the script expects them in that order.
    m.ListTo().Add(B);
    m.Listcc().Add(C);
    m.MailText().Add("hello");
    ASSERT_TRUE(SendOnce(m, server, A));
    EXPECT_TRUE(m.Errors().empty()) << m.Errors()[0].second;
    EXPECT_TRUE(m.MessageAccepted);
    // The five replies belong to MAIL FROM, A, B, C and DATA in turn. The 550 is the third, so it
    // must be charged to B alone, and the send goes on with A and C.
    EXPECT_EQ(m.Infos(skBadAddress), (std::vector<std::string>{B}));
    // The refused recipient is listed here as well.
    EXPECT_EQ(m.Infos(skRecipient), (std::vector<std::string>{A, B, C}));
    EXPECT_TRUE(m.Capabilities.Pipelining);
    EXPECT_TRUE(m.Capabilities.EightBitMime);
    ExpectSingleDone(m);
}

// DATA has already gone out with the envelope when the refusal is read, so the server answers it
// too.
TEST(ExtendedDialogue, APipelinedEnvelopeWithNoRecipientAcceptedEndsBeforeTheMessage)
{
    ScriptedServer server({Reply("220 ready"), Expect(Ehlo()), Offer({"PIPELINING"}),
                           Expect("MAIL FROM:<" + kFrom + ">"), Expect("RCPT TO:<a@x.test>"), Expect("DATA"),
                           Raw("250 ok\r\n550 no such user\r\n554 5.5.1 no valid recipients\r\n"), AwaitClose()});
    MailProbe m;
    m.ExtendedGreeting = true;
    ASSERT_TRUE(SendOnce(m, server));
    EXPECT_EQ(m.Infos(skBadAddress), (std::vector<std::string>{"a@x.test"}));
    ASSERT_EQ(m.Errors().size(), 1u);
    EXPECT_EQ(m.Errors()[0].first, skErrRecipientsRefused);
    // The error quotes the recipient's 550. The 554 to DATA must neither replace it nor add a
    // second error.
    EXPECT_EQ(m.Errors()[0].second, "All recipients refused: 550 no such user");
    EXPECT_FALSE(m.MessageAccepted);
    EXPECT_EQ(server.Messages().size(), 0u);
}

TEST(ExtendedDialogue, AMessageOverTheServersSizeFailsBeforeMailFrom)
{
    ScriptedServer server({Reply("220 ready"), Expect(Ehlo()), Offer({"SIZE 1000", "PIPELINING"}), AwaitClose()});
    MailProbe m;
    m.ExtendedGreeting = true;
    // Each line counts 98 characters plus CR LF, 100 bytes, so 30 lines make the 3000 that the
    // error text names against a limit of 1000.
    for (int i = 0; i < 30; ++i)
        m.MailText().Add(std::string(98, 'x')); // 3000 bytes with the line ends
    ASSERT_TRUE(SendOnce(m, server));
    ASSERT_EQ(m.Errors().size(), 1u);
    EXPECT_EQ(m.Errors()[0].first, skErrMessageTooLarge);
    EXPECT_EQ(m.Errors()[0].second, "The message of 3000 bytes is larger than the server's limit of 1000 bytes");
    // PIPELINING is offered as well, yet no part of the envelope may leave before the size has
    // been checked.
    EXPECT_EQ(server.Received(), Commands({Ehlo()}));
}

TEST(ExtendedDialogue, OverAKeptOpenConnectionEachMessagesEnvelopeGoesOutAtOnce)
{
    // There is a single EHLO for both messages, so what it offered has to hold for the second send
    // too.
    std::vector<ScriptStep> script = {Reply("220 ready"), Expect(Ehlo()), Offer({"PIPELINING"})};
    // Each round expects the whole envelope before its three replies are written, so a client that
    // fell back to waiting on the second message would stall.
    for (const char* to : {"a@x.test", "b@x.test"})
        for (const ScriptStep& step :
             {Expect("MAIL FROM:<" + kFrom + ">"), Expect(std::string("RCPT TO:<") + to + ">"), Expect("DATA"),
              Raw("250 ok\r\n250 ok\r\n354 go on\r\n"), ReadData(), Reply("250 queued")})
            script.push_back(step);
    for (const ScriptStep& step : {Expect("QUIT"), Reply("221 bye"), CloseConnection()})
        script.push_back(step);
    ScriptedServer server(script);
    MailProbe m;
    Aim(m, server.port());
    m.ExtendedGreeting = true;
    m.KeepConnectionOpen = true;
    m.TO_Address = "a@x.test";
    m.SetAction(TMailAction::Send_Mail);
    // The number is the total of OnDone calls so far, hence 2 after the second send.
    ASSERT_TRUE(m.WaitDone(1));
    EXPECT_TRUE(m.MessageAccepted);

    m.ListTo().Clear();
    m.TO_Address = "b@x.test";
    // Cleared before the second send so that it ends with the QUIT the script expects last.
    m.KeepConnectionOpen = false;
    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone(2));
    EXPECT_EQ(server.Finish(), "");
    EXPECT_TRUE(m.MessageAccepted);
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_EQ(server.Messages().size(), 2u);
}
