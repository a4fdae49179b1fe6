// NewMsg whose server and port match an account: the compose window's Send
// logs in over STARTTLS to a real SMTP server (aiosmtpd) that wants it.
// The automation object runs in this process; python3-dbus is the client
// and the test types into the window.
#include "app/MailForm.h"
#include "app/automation_server.h"
#include "app/main.h"
#include "private_bus.h"
#include "pump.h"
#include "smtp_fixture.h"
#include "tls_fixture.h"
#include "window_driver.h"

#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>


using namespace std::chrono_literals;

namespace {

// Distinctive enough to search for in the client's output, where it must not turn up.
const std::string kSecret = "compose-window s3cret";

} // namespace

TEST(AccountCompose, SendInAComposeWindowForAnAccountsServerLogsIn)
{
    TempDir config, files;
    ScopedEnv configHome("XDG_CONFIG_HOME", config.path());
    PrivateBus bus;
    TestCertificates certs;
    // The server checks logins against user and secret on two lines; the account's secret-file
    // holds the secret alone.
    WritePrivateFile(files.File("login"), "ann\n" + kSecret);
    WritePrivateFile(files.File("secret"), kSecret + "\n");
    SmtpServer relay({"--starttls", "--require-starttls", "--tls-cert", certs.Cert("valid"), "--tls-key",
                      certs.Key("valid"), "--auth-file", files.File("login")});
    // Written after the relay has started, since the port comes from it. The trust file is the
    // tests' own CA, which the server's certificate has to chain to.
    WritePrivateFile(config.File("skrivo/accounts.conf"),
                 "[relay]\nhost = 127.0.0.1\nport = " + relay.portText() + "\ntls = starttls\ntls-trust-file = " +
                     certs.Cert("ca") + "\nuser = ann\nsecret-file = " + files.File("secret") + "\n");

    QDBusConnection connection = bus.Connect(QStringLiteral("server"));
    ASSERT_TRUE(connection.isConnected());
    TprogForm progForm;
    AutomationServer::Settings settings;
    bool finished = false;
    {
        // The block destroys the server before its connection is dropped and while `finished`,
        // which onFinished refers to, still exists.
        AutomationServer server(connection, progForm.Skrivo1, settings);
        server.onFinished = [&] { finished = true; };
        bool owned = false;
        ASSERT_TRUE(server.Start(owned));
        ASSERT_TRUE(owned);

        WindowDriver driver;
        bool acted = false;
        driver.onTick = [&] {
            TSkrivoForm* f = WindowDriver::Find<TSkrivoForm>();
            if (!f || acted)
                return;
            // The tick can come again while the window is open; this keeps the text from being
            // typed twice.
            acted = true;
            QTest::keyClicks(f->SubjectEdt, "Typed for the relay");
            QTest::keyClicks(f->Memo1, "Hello over TLS");
            // The click is left to the event loop, so that this tick has returned before the send
            // begins.
            QTimer::singleShot(0, f->SendBtn, &QPushButton::click);
        };
        Child client({"/usr/bin/python3", ClientScript(), "watch-newmsg", "sender@skrivo.test", "Sender",
                      "Bob", "bob@skrivo.test", relay.portText(), "127.0.0.1"});
        // The server runs on this process's event loop, so a wait that did not pump events would
        // leave the client without its reply.
        ChildResult r = WaitPumping(client, 60s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<QJsonObject> out = JsonLines(r.out);
        QJsonObject reply = Outcome(out, "NewMsg");
        EXPECT_TRUE(reply["ok"].toBool()) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_TRUE(Outcome(out, "SendFinished")["accepted"].toBool());
        EXPECT_EQ(r.out.find(kSecret), std::string::npos);
        EXPECT_EQ(r.err.find(kSecret), std::string::npos);
        EXPECT_TRUE(PumpUntil([&] { return finished; }, 10s));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    ASSERT_EQ(relay.MessageCount(), 1);
    QJsonObject m = relay.Message(1);
    EXPECT_EQ(m["auth_user"].toString(), "ann");
    EXPECT_TRUE(m["tls"].toBool());
    EXPECT_EQ(m["subject"].toString().trimmed(), "Typed for the relay");
}
