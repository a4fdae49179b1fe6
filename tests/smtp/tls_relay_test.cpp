// Sends through a real SMTP server (aiosmtpd) over STARTTLS and over TLS
// from the first byte, with certificates made for the test.
#include "mail_probe.h"
#include "pump.h"
#include "smtp_fixture.h"
#include "tls_fixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace {

// Gives each test a probe, and all tests of the suite one set of certificates, made once. The
// probe lives through all rounds of a test's loop, so each round has to clear the events and lists
// it left behind.
class TlsRelay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = new TestCertificates; }
    static void TearDownTestSuite()
    {
        delete certs;
        certs = nullptr;
    }

    static std::vector<std::string> Flags(const std::string& cert, std::vector<std::string> more)
    {
        // `more` is a copy, so a case's own flags stay as they are. `cert` names both the
        // certificate and its key.
        more.insert(more.end(), {"--tls-cert", certs->Cert(cert), "--tls-key", certs->Key(cert)});
        return more;
    }

    // One send of a short message to a@x.test and b@x.test through `server`.
    void Send(SmtpServer& server, TTlsMode mode)
    {
        Aim(m, server.port());
        m.Tls.Mode = mode;
        // Only the test's own authority is trusted, so "valid" passes while a certificate it did
        // not issue needs a pin or SkipVerify.
        m.Tls.TrustFile = certs->Cert("ca");
        m.TO_Address = "a@x.test";
        m.ListTo().Add("b@x.test");
        m.Subject = "over TLS";
        m.MailText().Add("The text, sent encrypted.");
        m.SetAction(TMailAction::Send_Mail);
        // Waits for one OnDone among the recorded events. One left from an earlier send would end
        // the wait at once, so callers clear the events first.
        bool done = m.WaitDone();
        if (!done)
            for (const MailEvent& e : m.events)
                ADD_FAILURE() << e.kind << " " << e.code << " " << e.text;
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on with its
        // own checks.
        ASSERT_TRUE(done);
    }

    static inline TestCertificates* certs = nullptr;
    MailProbe m;
};

} // namespace

TEST_F(TlsRelay, AMessageGoesThroughStartTlsAndThroughTlsFromTheFirstByte)
{
    struct Case {
        const char* what;
        std::vector<std::string> flags;
        TTlsMode mode;
    };
    for (const Case& c : {Case{"STARTTLS offered", {"--starttls"}, TTlsMode::StartTls},
                          Case{"STARTTLS required by the server", {"--starttls", "--require-starttls"}, TTlsMode::StartTls},
                          Case{"STARTTLS with pipelining", {"--starttls", "--pipelining"}, TTlsMode::StartTls},
                          Case{"implicit TLS", {"--implicit-tls"}, TTlsMode::Implicit}}) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so its messages count from 1 again.
        SmtpServer server(Flags("valid", c.flags));
        MailProbe probe;
        m.events.clear();
        Send(server, c.mode);
        EXPECT_TRUE(m.Errors().empty()) << m.Errors()[0].second;
        EXPECT_TRUE(m.MessageAccepted);
        // ASSERT, because the lines below read message 1 and need it to exist.
        ASSERT_EQ(server.MessageCount(), 1);
        QJsonObject got = server.Message(1);
        EXPECT_TRUE(got["tls"].toBool());
        EXPECT_TRUE(got["extended"].toBool());
        EXPECT_EQ(got["subject"].toString().trimmed(), "over TLS");
        // One recipient from TO_Address and one from ListTo.
        EXPECT_EQ(got["rcpt_tos"].toArray().size(), 2);
        // The trace says what protects the session.
        std::vector<std::string> in = m.Infos(skTraceIn);
        EXPECT_NE(std::find_if(in.begin(), in.end(),
                               [](const std::string& t) { return t.find("(TLS: TLSv1.3") == 0 &&
                                                                 t.find("certificate verified") != std::string::npos; }),
                  in.end());
        // Send adds a recipient and a text line each time, so the lists are emptied for the next
        // round.
        m.ListTo().Clear();
        m.MailText().Clear();
    }
}

// The server offers a handshake in each case, and the client must break it off for the reason
// named. The message count and the trace then show that neither mail nor a further command
// followed.
TEST_F(TlsRelay, ACertificateThatIsNotTrustedEndsTheSendBeforeAnyCommandInsideTls)
{
    struct Case {
        const char* cert;
        const char* reason;
    };
    for (const Case& c : {Case{"expired", "expired"}, Case{"wronghost", "wrong host"},
                          Case{"selfsigned", "unknown issuer"}}) {
        SCOPED_TRACE(c.cert);
        SmtpServer server(Flags(c.cert, {"--starttls"}));
        m.events.clear();
        Send(server, TTlsMode::StartTls);
        ASSERT_EQ(m.Errors().size(), 1u);
        EXPECT_EQ(m.Errors()[0].first, skErrTlsCertificate);
        EXPECT_NE(m.Errors()[0].second.find(c.reason), std::string::npos) << m.Errors()[0].second;
        EXPECT_EQ(m.Errors()[0].second.rfind("TLS certificate not accepted: ", 0), 0u);
        EXPECT_FALSE(m.MessageAccepted);
        EXPECT_EQ(server.MessageCount(), 0);
        // Nothing after STARTTLS went out as a command.
        std::vector<std::string> out = m.Infos(skTraceOut);
        // ASSERT, since back() on an empty list is undefined.
        ASSERT_FALSE(out.empty());
        // With STARTTLS as the last entry, not even a QUIT was sent after the failed handshake.
        EXPECT_EQ(out.back(), "STARTTLS\r\n");
        m.ListTo().Clear();
        m.MailText().Clear();
    }
}

// Uses the kind of certificate that the test above sees refused as "unknown issuer", so only the
// pin or SkipVerify can let the message through.
TEST_F(TlsRelay, APinnedSelfSignedRelayIsTrustedAndSkippingVerificationIsSaid)
{
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skip" : "pin");
        SmtpServer server(Flags("selfsigned", {"--implicit-tls"}));
        m.events.clear();
        m.Tls.Pin = skip ? "" : certs->KeyPin("selfsigned");
        // Pin and SkipVerify are both set in each round, as the probe keeps the settings of the
        // round before.
        m.Tls.SkipVerify = skip;
        Send(server, TTlsMode::Implicit);
        EXPECT_TRUE(m.Errors().empty()) << m.Errors()[0].second;
        EXPECT_EQ(server.MessageCount(), 1);
        std::vector<std::string> in = m.Infos(skTraceIn);
        const bool said = std::find_if(in.begin(), in.end(), [](const std::string& t) {
                              return t.find("certificate NOT verified") != std::string::npos;
                          }) != in.end();
        // Checks both ways: the warning must appear when verification is skipped and must not when
        // the pin matched.
        EXPECT_EQ(said, skip);
        m.ListTo().Clear();
        m.MailText().Clear();
    }
}

TEST_F(TlsRelay, TheServersSizeLimitStopsALargeAttachmentBeforeData)
{
    TempDir dir;
    WriteWholeFile(dir.File("big.bin"), std::string(300000, 'z'));
    SmtpServer server({"--size", "100000"});
    Aim(m, server.port());
    // The size limit is announced in the reply to EHLO, so this send has to ask for the extended
    // greeting. It runs without TLS, which is why it does not use Send.
    m.ExtendedGreeting = true;
    m.TO_Address = "a@x.test";
    m.Attachments().Add(dir.File("big.bin"));
    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone());
    ASSERT_EQ(m.Errors().size(), 1u);
    EXPECT_EQ(m.Errors()[0].first, skErrMessageTooLarge);
    EXPECT_NE(m.Errors()[0].second.find("limit of 100000 bytes"), std::string::npos) << m.Errors()[0].second;
    EXPECT_EQ(server.MessageCount(), 0);
    EXPECT_EQ(m.Capabilities.SizeLimit, 100000u);
}

// A program that hears of neither the trace nor the byte count gets the
// attachment's lines sent together; the message must be the same, and a
// cancel from the message queue must still stop it.
TEST_F(TlsRelay, AnAttachmentNoHandlerHearsOfLineByLineArrivesWholeAndACancelStillStopsIt)
{
    TempDir dir;
    // Each byte is the top byte of a 32-bit product that wraps: i = 0, 1, 2 give 0x00, 0x9E, 0x3C.
    // Neighbouring lines differ, so a lost or swapped one shows when the bytes are compared.
    std::string bytes;
    for (std::uint32_t i = 0; bytes.size() < 300001; ++i)
        bytes.push_back(static_cast<char>((i * 2654435761u) >> 24));
    WriteWholeFile(dir.File("data.bin"), bytes);
    // Serves both rounds and the cancelled send, so its message count runs on through the test.
    SmtpServer server(Flags("valid", {"--starttls"}));
    // One count per whole line of 57 bytes, and the size at the end.
    const std::size_t counts = bytes.size() / 57 + 1;
    // The first round has every line reported, the second has both per-line kinds switched off.
    // The bytes that arrive must be the same.
    for (bool everyLine : {true, false}) {
        SCOPED_TRACE(everyLine ? "every line reported" : "lines not reported");
        m.events.clear();
        m.MailInfoWanted = everyLine ? TInfoSet::All() : TInfoSet::All().Without(skTraceOut).Without(skAttachmentBytes);
        m.Attachments().Clear();
        m.Attachments().Add(dir.File("data.bin"));
        Send(server, TTlsMode::StartTls);
        EXPECT_TRUE(m.Errors().empty()) << m.Errors()[0].second;
        // 5263 lines of 57 bytes make 299991 and leave 10 bytes, so `counts` is 5263 + 1 = 5264.
        EXPECT_EQ(m.Infos(skAttachmentBytes).size(), everyLine ? counts : 0u);
        EXPECT_EQ(m.Infos(skTraceOut).empty(), !everyLine);
        // The size is still reported in the second round, and the cancel below relies on that.
        EXPECT_EQ(m.Infos(skAttachmentSize), std::vector<std::string>{"300001"});
        const int n = server.MessageCount();
        ASSERT_EQ(n, everyLine ? 1 : 2);
        QJsonObject got = server.Message(n);
        EXPECT_TRUE(got["defects"].toArray().isEmpty());
        const QJsonArray parts = got["parts"].toArray();
        ASSERT_EQ(parts.size(), 2);
        // Part 0 is the text, part 1 the attachment; it is compared byte for byte after decoding.
        EXPECT_EQ(server.Part(parts[1].toObject()), bytes);
        m.ListTo().Clear();
        m.MailText().Clear();
    }

    // Posted when the attachment begins, the cancel is seen while its lines
    // go out: the end of the data never does.
    m.events.clear();
    // The info filter and the attachment are still those of the second round, so this cancel meets
    // lines that are sent together. It is posted, not called from the handler, so it takes effect
    // only when the component lets the message queue run.
    m.onInfo = [this](SkrivoInfo info, const std::string&) {
        if (info == skAttachmentSize)
            PostTask(m.WindowHandle, [this] { m.SetAction(TMailAction::Cancel_Skrivo); });
    };
    Send(server, TTlsMode::StartTls);
    // A cancel is no error: the send ends with Aborted set and a single OnDone.
    EXPECT_TRUE(m.Errors().empty()) << m.Errors()[0].second;
    EXPECT_TRUE(m.IsAborted());
    EXPECT_EQ(m.DoneCount(), 1);
    // Still the two messages of the loop; the cancelled one was never accepted.
    EXPECT_EQ(server.MessageCount(), 2);
}
