// skrivo-send through a real mail server, OpenSMTPD: STARTTLS, TLS from the
// first byte, and a login with an account; the message as the server stored
// it, read by Python's email package. No output may hold the secret.
#include "opensmtpd.h"
#include "send_support.h"
#include "tls_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The blanks and the ampersand belong to the secret. The server is given this same string, so a
// reader that cut it at white space would fail the login.
const std::string kSecret = "Tr0ub4dor & 3 horse staples";

// JSON strings hold Unicode text, so a part's raw bytes, Latin-1 among them, go into the
// expectations as base64.
std::string Base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// Repeatable test bytes: each round steps the seed, wrapping at 32 bits, and keeps the top eight
// bits. Seed 5 steps to 1022226848, whose top byte is 60.
std::string Bytes(std::size_t n, std::uint32_t seed)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s.push_back(static_cast<char>(seed >> 24));
    }
    return s;
}

// The certificates and the configuration directory are made once and shared by the tests, while
// files_ is new for each test because GoogleTest builds a fresh fixture object every time. A test
// that sends with --account has to call WriteAccount first.
class ThroughOpenSmtpd : public ::testing::Test {
protected:
    // Points XDG_CONFIG_HOME at a temporary directory before the first test runs, so that
    // --account finds the file WriteAccount writes and not the accounts of whoever runs the tests.
    static void SetUpTestSuite()
    {
        certs = new TestCertificates;
        config = new TempDir;
        // The old value is copied into a string, since setenv may make the pointer from getenv
        // stale. Unset and empty both become "", which the teardown turns into unset.
        previousConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", config->path().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (previousConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", previousConfig.c_str(), 1);
        delete config;
        delete certs;
        config = nullptr;
        certs = nullptr;
    }

    void SetUp() override
    {
        // A skip here ends SetUp and keeps the test body from running, so the tests need no check
        // of their own.
        if (const std::string why = OpenSmtpdUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        // The server knows kSecret without this newline, so the login works only if the line end
        // is dropped on reading.
        WritePrivateFile(files_.File("secret"), kSecret + "\n");
        WritePrivateFile(files_.File("wrong"), "not the secret\n");
    }

    // Needs a server that already has its port. `more` comes last and so still belongs to [relay];
    // the callers pass their secret-file line in it.
    static void WriteAccount(const OpenSmtpd& server, const char* tls, const std::string& more)
    {
        WritePrivateFile(config->File("skrivo/accounts.conf"),
                         "[relay]\nhost = 127.0.0.1\nport = " + server.portText() + "\ntls = " + tls +
                             "\ntls-trust-file = " + certs->Cert("ca") +
                             "\nuser = ann\nfrom = ann@example.test\n" + more);
    }

    static void ExpectNoSecret(const ChildResult& r)
    {
        EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    }

    // Both of Python's email policies read `raw` as `want` says, byte for byte.
    ::testing::AssertionResult ReadBack(const std::string& raw, const QJsonObject& want)
    {
        WriteWholeFile(files_.File("message.eml"), raw);
        WriteWholeFile(files_.File("expected.json"), QJsonDocument(want).toJson().toStdString());
        ChildResult r = RunProgram({"/usr/bin/python3", SKRIVO_E2E_DIR "/read_as_readers.py",
                                    files_.File("message.eml"), files_.File("expected.json"), files_.path()});
        // The script's exit code is the verdict; what it printed goes into the failure text along
        // with the start of the message.
        if (r.exitCode == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << r.out << r.err << "\n" << raw.substr(0, 2000);
    }

    // Pointers, so that construction waits for SetUpTestSuite instead of happening at program
    // start.
    static inline TestCertificates* certs = nullptr;
    static inline TempDir* config = nullptr;
    static inline std::string previousConfig;
    TempDir files_;
};

} // namespace

// The same letter goes out once per TLS mode, each time to a new server, and both stored copies
// are held against one set of expectations.
TEST_F(ThroughOpenSmtpd, TextsAndAnAttachmentArriveWholeOverStartTlsAndOverTlsFromTheFirstByte)
{
    struct Case {
        const char* listen;
        const char* tls;
    };
    // The two columns must agree: "tls" lets a plain connection change over with STARTTLS, while
    // "smtps" expects TLS at once.
    const Case cases[] = {{"tls pki test", "starttls"}, {"smtps pki test", "implicit"}};
    // The body fits Latin-1 and goes so; the attachments keep their bytes.
    WriteWholeFile(files_.File("letter.txt"), "Dear Ann,\nGr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\n.a dot line\n\nBye\n");
    // The literal is cut before the "e" because a hex escape takes in every hex digit that follows
    // it.
    const std::string latin1 = "Gr\xFC\xDF" "e, \xE9t\xE9\n";
    // Latin-1 has no euro sign, so this file needs another charset than latin1.txt.
    const std::string utf8 = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 5 \xE2\x82\xAC\n";
    const std::string binary = Bytes(40000, 5);
    WriteWholeFile(files_.File("latin1.txt"), latin1);
    WriteWholeFile(files_.File("utf8.txt"), utf8);
    WriteWholeFile(files_.File("data.bin"), binary);

    // A null charset or filename leaves the key out: the body has no filename and data.bin no
    // charset.
    auto part = [](const char* label, const char* type, const char* charset, const char* filename,
                   const std::string& bytes) {
        QJsonObject p{{"label", label}, {"type", type}, {"kind", "plain"}, {"bytes", QString::fromStdString(Base64(bytes))}};
        if (charset)
            p["charset"] = charset;
        if (filename)
            p["filename"] = filename;
        return p;
    };
    // The server stores lines ending in LF, as mail programs read them.
    const QJsonObject want{
        {"from", QJsonArray{"J\xC3\xB6rg Test", "joerg@example.test"}},
        {"to", QJsonArray{QJsonArray{"Ann Example", "ann@example.test"}}},
        {"cc", QJsonArray{}},
        {"subject", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"headers", QJsonObject{}},
        {"parts", QJsonArray{part("body", "text/plain", "iso-8859-1", nullptr,
                                  "Dear Ann,\nGr\xFC\xDF" "e aus K\xF6ln.\n.a dot line\n\nBye\n"),
                             part("latin1", "text/plain", "iso-8859-1", "latin1.txt", latin1),
                             part("utf8", "text/plain", "utf-8", "utf8.txt", utf8),
                             part("binary", "application/octet-stream", nullptr, "data.bin", binary)}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen);
        OpenSmtpd server(*certs, c.listen);
        ChildResult r = Send({"--server", "127.0.0.1", "--port", server.portText(), "--tls", c.tls,
                              "--tls-trust-file", certs->Cert("ca"), "--from", "joerg@example.test", "--from-name",
                              "J\xC3\xB6rg Test", "--to", "ann@example.test|Ann Example", "--subject",
                              "Gr\xC3\xBC\xC3\x9F" "e", "--body", files_.File("letter.txt"), "--attach",
                              files_.File("latin1.txt"), "--attach", files_.File("utf8.txt"), "--attach",
                              files_.File("data.bin")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> got = server.WaitForDelivered(1);
        // Must stop the test here, as got[0] is read next. Stop() runs only on failure, to add the
        // server's log.
        ASSERT_EQ(got.size(), 1u) << server.Stop();
        // The server's own trace line: the message came over TLS.
        EXPECT_NE(got[0].find("with ESMTPS"), std::string::npos) << got[0];
        EXPECT_TRUE(ReadBack(got[0], want));
    }
}

// One server sees both tries. The account file is rewritten between them with another secret-file,
// so the secret is the only thing that differs in the login.
TEST_F(ThroughOpenSmtpd, AnAccountLogsInAndAWrongPasswordIsRefusedWithoutTheSecretShown)
{
    OpenSmtpd server(*certs, "tls pki test auth <logins>", {{"ann", kSecret}});
    WriteAccount(server, "starttls", "secret-file = " + files_.File("secret"));
    ChildResult ok = Send({"--account", "relay", "--to", "bob@example.test", "--subject", "logged in"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    ExpectNoSecret(ok);
    std::vector<std::string> got = server.WaitForDelivered(1);
    ASSERT_EQ(got.size(), 1u) << server.Stop();
    // ESMTPSA: over TLS and logged in.
    EXPECT_NE(got[0].find("with ESMTPSA"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("Subject: logged in"), std::string::npos) << got[0];

    WriteAccount(server, "starttls", "secret-file = " + files_.File("wrong"));
    ChildResult wrong = Send({"--account", "relay", "--to", "bob@example.test", "--subject", "wrong"});
    // The same exit code as in the test below, where no login is even tried.
    EXPECT_EQ(wrong.exitCode, 6) << wrong.err;
    EXPECT_NE(wrong.err.find("535 Authentication failed"), std::string::npos) << wrong.err;
    ExpectNoSecret(wrong);
    std::string log = server.Stop();
    EXPECT_NE(log.find("smtp authentication user=ann result=permfail"), std::string::npos) << log;
    // Still the one message of the first try: the refused login delivered nothing.
    EXPECT_EQ(server.Delivered().size(), 1u);
}

// Two separate barriers are tested: the account's own rule against plain text, and, once that is
// lifted, the missing AUTH offer of the server.
TEST_F(ThroughOpenSmtpd, NoLoginWithoutTlsWhereTheServerOffersItOnlyOverTls)
{
    struct Case {
        const char* what;
        std::string more;
        const char* said;
    };
    const Case cases[] = {
        {"plain text not allowed by the account", "", "No login: will not log in over a connection without TLS"},
        {"plain text allowed, the server offers no AUTH before TLS", "allow-plaintext = yes\n",
         "No login: the server offers no login (AUTH)"},
    };
    // With "tls" the server also takes connections that stay plain, so "tls = none" gets far
    // enough to reach the login question.
    OpenSmtpd server(*certs, "tls pki test auth <logins>", {{"ann", kSecret}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // c.more is either empty or a whole line with its newline, so secret-file starts a line of
        // its own.
        WriteAccount(server, "none", c.more + "secret-file = " + files_.File("secret"));
        ChildResult r = Send({"--account", "relay", "--to", "bob@example.test"});
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        ExpectNoSecret(r);
    }
    // Neither a login nor a message went over the plain connection.
    std::string log = server.Stop();
    EXPECT_EQ(log.find("AUTH"), std::string::npos) << log;
    EXPECT_EQ(log.find("smtp message"), std::string::npos) << log;
    EXPECT_TRUE(server.Delivered().empty());
}
