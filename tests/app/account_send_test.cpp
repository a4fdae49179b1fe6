// gdbus calls of SendAMsg to the program started by a private bus, whose
// server and port match an account: the send goes over STARTTLS with the
// account's login to a real SMTP server (aiosmtpd) that wants one. A call
// that matches no account is today's plain send.
#include "private_bus.h"
#include "smtp_fixture.h"
#include "tls_fixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>


using namespace std::chrono_literals;

namespace {

const std::string kSecret = "gdbus-S3cret passphrase";

class AccountSendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration comes before any call, because the bus can start only a program it has a
        // service entry for.
        ChildResult r = RunProgram({SkrivoProgram(), "-RegServer"}, {}, 20s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void TearDown() override
    {
        // The program must have ended before the reports are read, or one written at its exit
        // would be missed.
        EXPECT_TRUE(bus_.WaitUntilNoSkrivo(20s));
        EXPECT_EQ(bus_.SanitizerReports(), "");
    }

    std::string AccountsFile() const { return config_.File("skrivo/accounts.conf"); }

    // The host and port written here are what a call has to match. from and from-name serve a call
    // that leaves its sender empty.
    void WriteAccount(std::uint16_t port)
    {
        WritePrivateFile(files_.File("secret"), kSecret + "\n");
        WritePrivateFile(AccountsFile(), "# the relay of the tests\n[relay]\nhost = 127.0.0.1\nport = " +
                                         std::to_string(port) + "\ntls = starttls\ntls-trust-file = " +
                                         certs_.Cert("ca") + "\nuser = ann\nsecret-file = " + files_.File("secret") +
                                         "\nfrom = ann@example.test\nfrom-name = \u0396\u03c9\u03ae Example\n");
    }

    // A gdbus call of SendAMsg from `from` to 127.0.0.1:`port`.
    ChildResult Call(const std::string& from, std::uint16_t port, const std::string& subject)
    {
        // The arguments are GVariant text: <[...]> is a variant holding a list of strings, and the
        // inner quotes around the port make it a string rather than a number. gdbus would wait 120
        // seconds, longer than the 90 below, so a stuck send ends at the test's own limit.
        Child gdbus({"/usr/bin/gdbus", "call", "--session", "--dest", "SkrivOLE.SendMsg", "--object-path",
                     "/SkrivOLE/SendMsg", "--timeout", "120", "--method", "SkrivOLE.SendMsg.SendAMsg", from, "",
                     "Bob", "bob@skrivo.test", subject, "<['through the account']>", "0",
                     "'" + std::to_string(port) + "'", "127.0.0.1"});
        return WaitPumping(gdbus, 90s);
    }

    TempDir config_;
    TempDir files_;
    // Declared before bus_, so that the bus and the program it starts inherit the variable.
    // Members are destroyed in reverse order, so the bus goes before the folders do.
    ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.path()};
    PrivateBus bus_;
    TestCertificates certs_;
};

} // namespace

TEST_F(AccountSendTest, ACallWhoseServerMatchesAnAccountLogsInOverTlsAndOtherCallsSendAsBefore)
{
    WritePrivateFile(files_.File("login"), "ann\n" + kSecret);
    SmtpServer relay({"--starttls", "--require-starttls", "--tls-cert", certs_.Cert("valid"), "--tls-key",
                      certs_.Key("valid"), "--auth-file", files_.File("login")});
    SmtpServer plain;
    WriteAccount(relay.port());

    // An empty sender: the account's.
    ChildResult r = Call("", relay.port(), "via the account");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // "()" is an empty tuple: the method returns no value.
    EXPECT_EQ(r.out, "()\n");
    ASSERT_EQ(relay.MessageCount(), 1);
    QJsonObject m = relay.Message(1);
    EXPECT_EQ(m["auth_user"].toString(), "ann");
    EXPECT_TRUE(m["tls"].toBool());
    EXPECT_EQ(m["mail_from"].toString(), "ann@example.test");
    // The account's sender name, beyond Latin-1, makes the message UTF-8.
    EXPECT_EQ(m["from"].toString().toStdString(), "\u0396\u03c9\u03ae Example <ann@example.test>");
    EXPECT_TRUE(m["defects"].toArray().isEmpty());
    for (const std::string* text : {&r.out, &r.err})
        EXPECT_EQ(text->find(kSecret), std::string::npos);

    // The host is the same as the account's; only the port differs, and that is enough for no
    // match.
    ChildResult p = Call("sender@skrivo.test", plain.port(), "plain as ever");
    ASSERT_EQ(p.exitCode, 0) << p.err;
    ASSERT_EQ(plain.MessageCount(), 1);
    EXPECT_FALSE(plain.Message(1)["extended"].toBool()) << "HELO, as a call that names no account sends";
    EXPECT_FALSE(plain.Message(1)["tls"].toBool());
}

TEST_F(AccountSendTest, AMalformedAccountsFileFailsTheCallNamingItsLine)
{
    SmtpServer plain;
    WritePrivateFile(AccountsFile(), "[relay]\nhost = 127.0.0.1\nport = twenty-five\n");
    // A broken file is not taken for an empty one: even a call to a server that needs no account
    // fails, and nothing is sent.
    ChildResult r = Call("sender@skrivo.test", plain.port(), "not sent");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(AccountsFile() + ": line 3"), std::string::npos) << r.err;
    EXPECT_EQ(plain.MessageCount(), 0);
}
