// skrivo-send over TLS through a real SMTP server (aiosmtpd) with
// certificates made for the test: what a user sees and how it exits.
#include "send_support.h"
#include "smtp_fixture.h"
#include "tls_fixture.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The certificates are made once and shared by the tests of this suite, which only read them. Each
// test starts its own server with one of them and runs the program against it through SendTo.
class SendOverTls : public ::testing::Test {
protected:
    // GoogleTest calls this before the first test of the suite and TearDownTestSuite after the
    // last. Between the two `certs` is set, which is why the tables that use it are built inside
    // the tests.
    static void SetUpTestSuite() { certs = new TestCertificates; }
    static void TearDownTestSuite()
    {
        delete certs;
        certs = nullptr;
    }

    // `cert` names one of the test certificates and picks both the certificate and the key that
    // belongs to it. `mode` is the server's own flag for when TLS begins.
    static std::vector<std::string> ServerFlags(const std::string& cert, const std::string& mode)
    {
        return {mode, "--tls-cert", certs->Cert(cert), "--tls-key", certs->Key(cert)};
    }

    // `more` comes after the common options. The server must still be running, since its port is
    // read here.
    static ChildResult SendTo(const SmtpServer& server, std::vector<std::string> more)
    {
        std::vector<std::string> args = {"--server", "127.0.0.1", "--port", server.portText(), "--from",
                                         "me@test",  "--to",     "a@test", "--subject",         "sealed"};
        args.insert(args.end(), more.begin(), more.end());
        return Send(args);
    }

    static inline TestCertificates* certs = nullptr;
};

TEST_F(SendOverTls, StartTlsAndTlsFromTheFirstByteWithTheTrustGiven)
{
    struct Case {
        const char* serverMode;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"--starttls", {"--tls", "starttls", "--tls-trust-file", certs->Cert("ca")}},
        {"--implicit-tls", {"--tls", "implicit", "--tls-trust-file", certs->Cert("ca")}},
        // A relay with a certificate of its own, pinned.
        {"--starttls", {"--tls", "starttls", "--tls-pin", certs->KeyPin("selfsigned")}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // The third case alone uses the self-signed certificate, and it is chosen by its index, so
        // a row put in before it would need this number changed.
        SmtpServer server(ServerFlags(i == 2 ? "selfsigned" : "valid", c.serverMode));
        ChildResult r = SendTo(server, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(server.MessageCount(), 1);
        // The flag comes from the server's side, so a message that went through without encryption
        // would fail here.
        EXPECT_TRUE(server.Message(1)["tls"].toBool());
    }
}

TEST_F(SendOverTls, ACertificateNotAcceptedExits5AndSaysWhy)
{
    struct Case {
        const char* cert;
        std::vector<std::string> options;
        const char* reason;
    };
    const std::string trust = certs->Cert("ca");
    // The last row has a certificate that the trust file vouches for but a pin made from another
    // key, so trust in the issuer must not outweigh a pin that does not match.
    const Case cases[] = {
        {"expired", {"--tls-trust-file", trust}, "expired"},
        {"wronghost", {"--tls-trust-file", trust}, "wrong host"},
        {"selfsigned", {}, "unknown issuer"},
        {"valid", {"--tls-trust-file", trust, "--tls-pin", certs->KeyPin("selfsigned")}, "pin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        SmtpServer server(ServerFlags(c.cert, "--starttls"));
        std::vector<std::string> options = {"--tls", "starttls", "--quiet"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ChildResult r = SendTo(server, options);
        EXPECT_EQ(r.exitCode, 5) << r.err;
        // The message must begin with this text; the reason is then looked for anywhere in it, so
        // its exact wording is left open.
        EXPECT_EQ(r.err.rfind("skrivo-send: TLS certificate not accepted: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(server.MessageCount(), 0);
    }
}

TEST_F(SendOverTls, InsecureSendsToAnyCertificateAndSaysSo)
{
    SmtpServer server(ServerFlags("selfsigned", "--implicit-tls"));
    ChildResult r = SendTo(server, {"--tls", "implicit", "--insecure", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The warning has to appear although --quiet is given, and nothing else may.
    EXPECT_EQ(r.err, "skrivo-send: warning: the server's certificate is not verified (--insecure)\n");
    EXPECT_EQ(server.MessageCount(), 1);
}

TEST_F(SendOverTls, StartTlsRequiredIsNeverDroppedAndExtendedGreetsWithEhlo)
{
    // This server has no TLS flags, so it offers no STARTTLS. The program must then stop and not
    // send the message in the clear.
    SmtpServer plain;
    ChildResult r = SendTo(plain, {"--tls", "starttls", "--quiet"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.err, "skrivo-send: The server does not offer STARTTLS\n");
    EXPECT_EQ(plain.MessageCount(), 0);

    // The same server is used again. A count of one after this run belongs to this message alone,
    // as the run before left none.
    r = SendTo(plain, {"--extended", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(plain.MessageCount(), 1);
    EXPECT_TRUE(plain.Message(1)["extended"].toBool());
    EXPECT_FALSE(plain.Message(1)["tls"].toBool());
}

} // namespace
