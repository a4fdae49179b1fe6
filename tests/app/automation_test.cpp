// The automation object served from this process on a private bus, with
// python3-dbus as the client and the test as the user at the windows.
#include "app/MailForm.h"
#include "app/automation_server.h"
#include "app/main.h"
#include "private_bus.h"
#include "progress/skdlg.h"
#include "pump.h"
#include "signal_recorder.h"
#include "smtp_fixture.h"
#include "window_driver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Serves the automation object from the test's own process: SetUp starts the server on a private
// bus, driver_ acts as the user while events are pumped, and RunClient pumps them until the Python
// client ends. A derived fixture may change settings_ before it calls this SetUp, which hands them
// to the server.
class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(connection_.isConnected());
        server_ = std::make_unique<AutomationServer>(connection_, progForm_.Skrivo1, settings_);
        server_->onFinished = [this] { finished_ = true; };
        bool owned = false;
        ASSERT_TRUE(server_->Start(owned));
        ASSERT_TRUE(owned);
    }
    void TearDown() override
    {
        // The server uses connection_, so it goes before the connection is dropped.
        server_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    // Runs client.py with `args` to its end while the windows run.
    std::vector<QJsonObject> RunClient(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", ClientScript()};
        argv.insert(argv.end(), args.begin(), args.end());
        Child client(argv);
        // Waiting without pumping would block the server that has to answer this client.
        ChildResult r = WaitPumping(client, 60s);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return JsonLines(r.out);
    }

    // Gives "newmsg", the method, then its arguments: sender address and name, recipient name and
    // address, port, host. NewMsgChngCaption takes a caption ahead of these, here an empty one.
    std::vector<std::string> NewMsgArgs(const std::string& method, const std::string& port)
    {
        std::vector<std::string> a = {"newmsg", method};
        if (method == "NewMsgChngCaption")
            a.push_back("");
        for (const char* v : {"sender@skrivo.test", "Sender Name", "Ann Example", "ann@skrivo.test"})
            a.push_back(v);
        a.push_back(port);
        a.push_back("127.0.0.1");
        return a;
    }

    // Members are built in this order and destroyed in reverse: the bus has to exist before
    // connection_ opens on it, and it outlives everything declared below it.
    PrivateBus bus_;
    SmtpServer smtp_;
    QDBusConnection connection_ = bus_.Connect(QStringLiteral("server"));
    TprogForm progForm_;
    AutomationServer::Settings settings_;
    std::unique_ptr<AutomationServer> server_;
    bool finished_ = false;
    WindowDriver driver_;
};

TEST_F(AutomationTest, NewMsgOpensAFilledComposeWindowAndReturnsOnceItClosed)
{
    // A second connection to the same bus, to notice a signal that goes to more than the caller.
    QDBusConnection observer = bus_.Connect(QStringLiteral("observer"));
    SignalRecorder recorder(observer);
    std::string toShown, title;
    double closedAt = 0;
    bool acted = false;
    driver_.onTick = [&] {
        TSkrivoForm* f = WindowDriver::Find<TSkrivoForm>();
        if (!f || acted)
            return;
        acted = true;
        toShown = f->ToEdt->text().toStdString();
        title = f->windowTitle().toStdString();
        // Stamps the moment the window object is destroyed, to be set against the time of the
        // reply; 0 means it has not happened.
        QObject::connect(f, &QObject::destroyed, [&] { closedAt = MonotonicSeconds(); });
        QTest::keyClicks(f->SubjectEdt, "Typed by the user");
        QTest::keyClicks(f->Memo1, "Dear Ann,");
        QTest::keyClick(f->Memo1, Qt::Key_Return);
        f->Memo1->insertPlainText(QStringLiteral("Gr\u00fc\u00dfe"));  // QTest types ASCII only
        QTimer::singleShot(0, f->SendBtn, &QPushButton::click);
    };
    std::vector<std::string> args = NewMsgArgs("NewMsg", smtp_.portText());
    // Swaps the leading "newmsg" and "NewMsg" for "watch-newmsg" and leaves the six arguments as
    // they are.
    args.erase(args.begin(), args.begin() + 2);
    args.insert(args.begin(), "watch-newmsg");
    std::vector<QJsonObject> out = RunClient(args);

    QJsonObject reply = Outcome(out, "NewMsg");
    EXPECT_TRUE(reply["ok"].toBool()) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(toShown, "ann@skrivo.test");
    EXPECT_EQ(title, "Skrivo OLE Server");
    ASSERT_GT(closedAt, 0);
    EXPECT_GT(reply["t"].toDouble(), closedAt) << "the reply comes after the window has gone";
    ASSERT_EQ(smtp_.MessageCount(), 1);
    QJsonObject m = smtp_.Message(1);
    EXPECT_EQ(m["mail_from"].toString(), "sender@skrivo.test");
    EXPECT_EQ(m["subject"].toString().trimmed(), "Typed by the user");
    // The To field is the one recipient: one copy.
    EXPECT_EQ(m["rcpt_tos"].toArray(), QJsonArray{"ann@skrivo.test"});
    ASSERT_EQ(m["parts"].toArray().size(), 1);
    // ü and ß are one byte each in Latin-1, FC and DF. The literal is split before the "e", since
    // a hex escape takes every hex digit that follows and would read \xDFe as one number.
    EXPECT_EQ(smtp_.Part(m["parts"].toArray()[0].toObject()).rfind("Dear Ann,\r\nGr\xFC\xDF" "e\r\n", 0), 0u);
    // The compose window's attempt was announced to its caller, and to
    // nobody else: a round trip brings the observer anything sent before.
    ASSERT_EQ(out.size(), 2u);
    // The signal reaches the caller before the reply to NewMsg does.
    EXPECT_EQ(out[0]["call"].toString(), "SendFinished");
    EXPECT_TRUE(out[0]["accepted"].toBool());
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    EXPECT_EQ(observer.call(ping).type(), QDBusMessage::ReplyMessage);
    PumpFor(100ms);
    EXPECT_TRUE(recorder.seen.empty());
    QDBusConnection::disconnectFromBus(QStringLiteral("observer"));
}

TEST_F(AutomationTest, CancelReturnsWithoutSendingAndAnEmptyCaptionStaysEmpty)
{
    // "(none)" means no window seen yet. The first tick that finds one replaces it, which also
    // keeps Cancel from being clicked twice, and an empty title at the end proves that a window
    // was there.
    std::string title = "(none)";
    driver_.onTick = [&] {
        if (TSkrivoForm* f = WindowDriver::Find<TSkrivoForm>(); f && title == "(none)") {
            title = f->windowTitle().toStdString();
            QTimer::singleShot(0, f->CancelBtn, &QPushButton::click);
        }
    };
    std::vector<QJsonObject> out = RunClient(NewMsgArgs("NewMsgChngCaption", smtp_.portText()));
    EXPECT_TRUE(Outcome(out, "NewMsgChngCaption")["ok"].toBool());
    EXPECT_EQ(title, "");
    // This asks for more than no message: after Cancel there must not even have been a connection.
    EXPECT_TRUE(smtp_.Connections().empty());
}

TEST_F(AutomationTest, LettersAsThePortShowNoWindow)
{
    bool windowSeen = false;
    driver_.onShown = [&](QWidget* w) { windowSeen = windowSeen || dynamic_cast<TSkrivoForm*>(w); };
    std::vector<QJsonObject> out = RunClient(NewMsgArgs("NewMsg", "twenty-five"));
    QJsonObject reply = Outcome(out, "NewMsg");
    EXPECT_EQ(reply["error"].toString(), "SkrivOLE.SendMsg.Error.Exception");
    EXPECT_EQ(reply["message"].toString(), "'twenty-five' is not a valid integer value");
    EXPECT_FALSE(windowSeen);
}

TEST_F(AutomationTest, SendAMsgRepliesAfterTheProgressWindowHasClosed)
{
    bool progressSeen = false;
    double closedAt = 0;
    driver_.onShown = [&](QWidget* w) {
        if (auto* p = dynamic_cast<Tskdlg*>(w); p && !progressSeen) {
            progressSeen = true;
            EXPECT_EQ(p->windowTitle(), "Sending message");
            QObject::connect(p, &QObject::destroyed, [&] { closedAt = MonotonicSeconds(); });
        }
    };
    std::vector<QJsonObject> out = RunClient({"watch-send", smtp_.portText()});
    EXPECT_TRUE(progressSeen);
    ASSERT_GT(closedAt, 0);
    // Both the signal and the reply have to come after the progress window was destroyed; their
    // order between themselves is not checked.
    EXPECT_GT(Outcome(out, "SendFinished")["t"].toDouble(), closedAt);
    EXPECT_TRUE(Outcome(out, "SendFinished")["accepted"].toBool());
    EXPECT_GT(Outcome(out, "SendAMsg")["t"].toDouble(), closedAt);
    EXPECT_EQ(smtp_.MessageCount(), 1);
    // The client has gone and nothing is left to serve.
    EXPECT_TRUE(PumpUntil([&] { return finished_; }, 5s));
}

TEST_F(AutomationTest, ACallWaitsForTheOneBeforeIt)
{
    // -1 stands for not looked yet; it also makes the tick take the count and click Cancel just
    // once.
    int messagesWhileComposing = -1;
    bool progressWhileComposing = false;
    driver_.onShown = [&](QWidget* w) {
        if (dynamic_cast<Tskdlg*>(w) && WindowDriver::Find<TSkrivoForm>())
            progressWhileComposing = true;
    };
    std::optional<std::chrono::steady_clock::time_point> seen;
    driver_.onTick = [&] {
        TSkrivoForm* f = WindowDriver::Find<TSkrivoForm>();
        if (!f)
            return;
        // Set at the first tick that finds the window, so the half second runs from its appearance
        // and not from the client's start.
        if (!seen)
            seen = std::chrono::steady_clock::now();
        // Give the second call time to arrive and, wrongly, start.
        if (std::chrono::steady_clock::now() - *seen > 500ms && messagesWhileComposing < 0) {
            messagesWhileComposing = smtp_.MessageCount();
            QTimer::singleShot(0, f->CancelBtn, &QPushButton::click);
        }
    };
    std::vector<QJsonObject> out = RunClient({"queued", smtp_.portText()});
    // The replies come in the order of the calls. The one message is the second call's, since the
    // first was cancelled, and none had gone out while the window was open.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["call"].toString(), "NewMsg");
    EXPECT_EQ(out[1]["call"].toString(), "SendAMsg");
    EXPECT_TRUE(out[1]["ok"].toBool());
    EXPECT_EQ(messagesWhileComposing, 0);
    EXPECT_FALSE(progressWhileComposing);
    ASSERT_EQ(smtp_.MessageCount(), 1);
    EXPECT_EQ(smtp_.Message(1)["subject"].toString().trimmed(), "queued");
}

TEST_F(AutomationTest, AClientThatLetsGoDuringACallIsServedToTheEnd)
{
    // The client sends and leaves at once, without waiting for the reply.
    Child sender({"/usr/bin/dbus-send", "--session", "--type=method_call", "--dest=SkrivOLE.SendMsg", "/SkrivOLE/SendMsg",
                  "SkrivOLE.SendMsg.SendAMsg", "string:a@skrivo.test", "string:A", "string:B",
                  "string:b@skrivo.test", "string:fire and forget", "array:string:only line",
                  "int32:0", "string:" + smtp_.portText(), "string:127.0.0.1"});
    // dbus-send without --print-reply exits once the message is handed over, so its exit code says
    // nothing about the mail.
    EXPECT_EQ(WaitPumping(sender, 30s).exitCode, 0);
    // Finishing has to wait for the send itself, not for the caller: the message count is read
    // right after.
    EXPECT_TRUE(PumpUntil([&] { return finished_; }, 30s));
    ASSERT_EQ(smtp_.MessageCount(), 1);
    EXPECT_NE(smtp_.Raw(1).find("only line"), std::string::npos);
}

TEST_F(AutomationTest, AComposeWindowOutlivesItsClientsDeparture)
{
    std::vector<std::string> argv = {"/usr/bin/python3", ClientScript()};
    for (const std::string& a : NewMsgArgs("NewMsg", smtp_.portText()))
        argv.push_back(a);
    Child client(argv);
    std::optional<std::chrono::steady_clock::time_point> killedAt;
    bool openAfterKill = false, finishedWhileOpen = false;
    driver_.onTick = [&] {
        TSkrivoForm* f = WindowDriver::Find<TSkrivoForm>();
        if (!f)
            return;
        // Works in two steps: the first tick with a window fills in the text and stops the client;
        // a tick more than a second later notes that the window still holds its text and whether
        // the server has finished, then clicks Send.
        if (!killedAt) {
            f->Memo1->setPlainText("half a letter");
            client.Stop();  // the client goes while the user types
            killedAt = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - *killedAt > 1s && !openAfterKill) {
            openAfterKill = f->Memo1->toPlainText() == "half a letter";
            finishedWhileOpen = finished_;
            QTimer::singleShot(0, f->SendBtn, &QPushButton::click);
        }
    };
    EXPECT_TRUE(PumpUntil([&] { return finished_; }, 30s));
    EXPECT_TRUE(openAfterKill);
    EXPECT_FALSE(finishedWhileOpen);
    // The user's Send still went out; then the object was done.
    ASSERT_EQ(smtp_.MessageCount(), 1);
    EXPECT_EQ(smtp_.Part(smtp_.Message(1)["parts"].toArray()[0].toObject()).rfind("half a letter", 0), 0u);
}

class UnboundTest : public AutomationTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which builds the server from settings_.
        settings_.unboundLimit = 200ms;
        AutomationTest::SetUp();
    }
};

TEST_F(UnboundTest, AProcessNobodyBindsGivesUp)
{
    // No client is started: with nobody bound, the server has to finish by itself after 200 ms,
    // well within the 5 seconds allowed.
    EXPECT_TRUE(PumpUntil([&] { return finished_; }, 5s));
}

class NoDisplayTest : public AutomationTest {
protected:
    void SetUp() override
    {
        // The server goes by this setting, so the case can be tested in a process where the other
        // tests do open windows.
        settings_.windowsAvailable = false;
        AutomationTest::SetUp();
    }
};

TEST_F(NoDisplayTest, ComposeCallsFailAtOnce)
{
    bool windowSeen = false;
    driver_.onShown = [&](QWidget* w) { windowSeen = windowSeen || dynamic_cast<TSkrivoForm*>(w); };
    // The client has to get an error reply here, not wait for a window that nobody could close.
    QJsonObject reply = Outcome(RunClient(NewMsgArgs("NewMsg", smtp_.portText())), "NewMsg");
    EXPECT_EQ(reply["error"].toString(), "SkrivOLE.SendMsg.Error.Exception");
    EXPECT_EQ(reply["message"].toString(), "No display is available for the compose window");
    EXPECT_FALSE(windowSeen);
}

} // namespace
