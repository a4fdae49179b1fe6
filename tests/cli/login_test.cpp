// skrivo-send through an account: a real SMTP server (aiosmtpd) that wants
// a login over STARTTLS, the secret from a real Secret Service (GNOME
// Keyring on a private bus), from a command and from a file. The secret
// must show in no standard output or error and in no command line.
#include "mail_probe.h"
#include "scripted_server.h"
#include "secret_service.h"
#include "send_support.h"
#include "smtp_fixture.h"
#include "tls_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The blanks are part of the secret, so a source that split it into words or kept only the first
// one could not log in.
const std::string kSecret = "Correct horse 9 battery staple";

// Certificates and keyring are made once for the whole suite and shared by its tests, while each
// test gets its own directory and writes the accounts file anew. A test usually starts
// LoginServer, passes its port to WriteAccount and then calls Run, in that order, because the port
// is known only once the server exists.
class LoginSend : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certs = new TestCertificates;
        keyring = new TestSecretService;
    }
    static void TearDownTestSuite()
    {
        // Taken down in the reverse order of their creation.
        delete keyring;
        delete certs;
        keyring = nullptr;
        certs = nullptr;
    }

    void SetUp() override
    {
        // The server's file has no line end after the secret while the client's file has one. A
        // login that succeeds therefore also shows that the final line end is not taken as part of
        // the secret.
        WritePrivateFile(files_.File("server-login"), "ann\n" + kSecret);
        WritePrivateFile(files_.File("secret"), kSecret + "\n");
        WritePrivateFile(files_.File("wrong"), "not it\n");
    }

    static std::string AccountsFile()
    {
        // XDG_CONFIG_HOME must be set by now, since building a std::string from a null pointer is
        // undefined.
        return std::string(std::getenv("XDG_CONFIG_HOME")) + "/skrivo/accounts.conf";
    }

    // One account "relay" for `server`, with `more` lines.
    void WriteAccount(std::uint16_t port, const std::string& more, mode_t mode = 0600, const char* tls = "starttls")
    {
        // `more` comes last and needs no line end of its own. The trust file names the test CA, so
        // that the certificate LoginServer shows can be checked. `mode` stands before `tls` in the
        // parameters, so a caller that changes only the TLS setting must repeat 0600.
        WritePrivateFile(AccountsFile(), "[relay]\nhost = 127.0.0.1\nport = " + std::to_string(port) + "\ntls = " +
                                         tls + "\ntls-trust-file = " + certs->Cert("ca") +
                                         "\nuser = ann\nfrom = ann@example.test\nfrom-name = Ann Example\n" + more,
                     mode);
    }

    SmtpServer LoginServer(std::vector<std::string> more = {})
    {
        std::vector<std::string> flags = {"--starttls", "--tls-cert", certs->Cert("valid"), "--tls-key",
                                          certs->Key("valid"), "--auth-file", files_.File("server-login")};
        flags.insert(flags.end(), more.begin(), more.end());
        // Returned as a temporary, so the server is built directly in the caller's variable and is
        // neither copied nor moved.
        return SmtpServer(flags);
    }

    // Runs skrivo-send, reading its command line while it runs.
    ChildResult Run(const std::vector<std::string>& args, std::string& cmdline, const std::string& input = {})
    {
        std::vector<std::string> argv = {SKRIVO_SEND};
        argv.insert(argv.end(), args.begin(), args.end());
        Child child(argv, input);
        // Has to come before Wait: once the process has been reaped, its /proc entry is gone. The
        // arguments in it are separated by zero bytes, so the secret, blanks included, would be
        // found if it were passed as one argument.
        cmdline = ReadWholeFile("/proc/" + std::to_string(child.pid()) + "/cmdline");
        return child.Wait();
    }

    static void ExpectNoSecret(const ChildResult& r, const std::string& cmdline)
    {
        for (const std::string* text : {&r.out, &r.err, &cmdline})
            EXPECT_EQ(text->find(kSecret), std::string::npos) << *text;
    }

    static inline TestCertificates* certs = nullptr;
    static inline TestSecretService* keyring = nullptr;
    TempDir files_;
};

} // namespace

TEST_F(LoginSend, AnAccountLogsInOverStartTlsWithItsSecretFromEachSource)
{
    struct Case {
        const char* what;
        std::string source;          // the account's secret line
        std::vector<std::string> args;
    };
    // The first case has no secret line, which leaves the secret stored in the keyring as the
    // source. "PORT" stands for the server's port, which does not exist yet when the table is
    // built. The third case gives no port and must take it from the account.
    const Case cases[] = {
        {"the Secret Service, by --account", "", {"--account", "relay"}},
        {"a command, the account matched by --server and --port", "secret-command = /bin/cat '" + files_.File("secret") + "'",
         {"--server", "127.0.0.1", "--port", "PORT"}},
        {"a file, matched by --server alone", "secret-file = " + files_.File("secret"), {"--server", "127.0.0.1"}},
    };
    std::string cmdline;
    // The secret is stored while the account says port 25 and is found again when it says the
    // server's port, so the lookup must not depend on the port.
    WriteAccount(25, "");
    // The secret comes in on standard input, which keeps it out of the command line that
    // ExpectNoSecret searches.
    ChildResult store = Run({"--store-secret", "relay"}, cmdline, kSecret + "\n");
    ASSERT_EQ(store.exitCode, 0) << store.err;
    ExpectNoSecret(store, cmdline);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpServer server = LoginServer();
        // Written anew for each case, as both the port and the source of the secret change.
        WriteAccount(server.port(), c.source);
        std::vector<std::string> args = {"--to", "b@example.test", "--subject", "through the account"};
        for (const std::string& a : c.args)
            args.push_back(a == "PORT" ? server.portText() : a);
        ChildResult r = Run(args, cmdline);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(server.MessageCount(), 1);
        QJsonObject got = server.Message(1);
        EXPECT_EQ(Str(got, "auth_user"), "ann");
        EXPECT_TRUE(got["tls"].toBool());
        // No --from was given, so the envelope sender and the name in the header can come only
        // from the account.
        EXPECT_EQ(Str(got, "mail_from"), "ann@example.test");
        EXPECT_EQ(Str(got, "from"), "Ann Example <ann@example.test>");
        ExpectNoSecret(r, cmdline);
    }
}

TEST_F(LoginSend, AFailedOrImpossibleLoginExits6SayingWhyWithoutTheSecret)
{
    struct Case {
        const char* what;
        std::string account;       // more lines of the account
        const char* tls;
        std::vector<std::string> serverFlags;
        std::string said;
    };
    // The second server offers AUTH before TLS only, so an offer remembered from before STARTTLS
    // would lead to a login attempt. In the third the server would accept plain text, but the
    // account lacks allow-plaintext and the client itself declines. /bin/false prints nothing and
    // exits with a failure.
    const Case cases[] = {
        {"a wrong password", "secret-file = " + files_.File("wrong"), "starttls", {},
         "Login failed: login refused: 535 5.7.8 Authentication credentials invalid"},
        {"AUTH offered only before TLS", "secret-file = " + files_.File("secret"), "starttls", {"--auth-before-tls-only"},
         "No login: the server offers no login (AUTH)"},
        {"no TLS asked for", "secret-file = " + files_.File("secret"), "none", {"--auth-plaintext"},
         "No login: will not log in over a connection without TLS"},
        {"a secret command that fails", "secret-command = /bin/false", "starttls", {}, "secret-command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpServer server = LoginServer(c.serverFlags);
        WriteAccount(server.port(), c.account, 0600, c.tls);
        std::string cmdline;
        ChildResult r = Run({"--account", "relay", "--to", "b@example.test"}, cmdline);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // A failed login must not fall back to sending without one.
        EXPECT_EQ(server.MessageCount(), 0);
        ExpectNoSecret(r, cmdline);
    }
}

TEST_F(LoginSend, ATemporaryLoginFailureExits4)
{
    // Plain text, allowed by the account, so that a scripted server can say 454.
    ScriptedServer server({Reply("220 ready"), Expect("EHLO " + LocalHostName()),
                           Raw("250-relay\r\n250 AUTH PLAIN\r\n"), Expect("AUTH PLAIN AGFubgBub3QgaXQ="),
                           Reply("454 4.7.0 Temporary authentication failure"), AwaitClose()});
    // With tls "none" the allow-plaintext line is what lets the login go ahead; without it the run
    // would end with exit code 6, as in the test above.
    WriteAccount(server.port(), "allow-plaintext = yes\nsecret-file = " + files_.File("wrong"), 0600, "none");
    std::string cmdline;
    ChildResult r = Run({"--account", "relay", "--to", "b@example.test"}, cmdline);
    EXPECT_EQ(server.Finish(), "");
    // The reply code decides: 454 is a temporary refusal and gives 4, where the permanent 535
    // above gives 6.
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("454 4.7.0 Temporary authentication failure"), std::string::npos) << r.err;
}

TEST_F(LoginSend, AnAccountsFileOthersMayReadOrAnUnknownAccountIsRefusedBeforeAnySend)
{
    SmtpServer server = LoginServer();
    std::string cmdline;
    // Everything but the mode is in order, so the refusal can come only from group and others
    // being able to read the file.
    WriteAccount(server.port(), "secret-file = " + files_.File("secret"), 0644);
    ChildResult open = Run({"--account", "relay", "--to", "b@example.test"}, cmdline);
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find(AccountsFile()), std::string::npos) << open.err;

    // Back to the default mode 0600, so that the unknown name is the only thing left to refuse.
    WriteAccount(server.port(), "secret-file = " + files_.File("secret"));
    ChildResult unknown = Run({"--account", "elsewhere", "--to", "b@example.test"}, cmdline);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("--account elsewhere: no such account in " + AccountsFile()), std::string::npos)
        << unknown.err;
    // One check for both runs: neither may even open a connection.
    EXPECT_TRUE(server.Connections().empty());
}
