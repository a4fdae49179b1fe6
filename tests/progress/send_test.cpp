// Whole sends through Execute against a real SMTP server (aiosmtpd): the
// result, what arrives, the info events, kept-open connections and cancel.
#include "progress/display.h"
#include "progress_fixture.h"
#include "pump.h"
#include "smtp_fixture.h"

#include <QApplication>
#include <QTimer>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A xorshift generator with a fixed seed: the same n gives the same bytes in every run. The seed
// must not be 0, because a zero state only ever produces zero again.
std::string RandomBytes(std::size_t n)
{
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// rfind from position 0 can match only at the very start, so a trace line that holds the prefix
// further in is not counted.
int CountLines(const std::vector<InfoRecord>& infos, SkrivoInfo info, const std::string& prefix)
{
    return static_cast<int>(std::count_if(infos.begin(), infos.end(), [&](const InfoRecord& r) {
        return r.info == info && r.addinfo.rfind(prefix, 0) == 0;
    }));
}

std::vector<InfoRecord> Without(const std::vector<InfoRecord>& infos, std::initializer_list<SkrivoInfo> drop)
{
    std::vector<InfoRecord> kept;
    for (const auto& r : infos)
        if (std::find(drop.begin(), drop.end(), r.info) == drop.end())
            kept.push_back(r);
    return kept;
}

} // namespace

// The info handler runs inside Execute, while ProgressForm still points to the window. What the
// test wants to know about the window is copied out there, since the pointer is null once Execute
// has returned.
TEST(Send, AnAttachmentArrivesWholeAndEveryInfoReachesTheCaller)
{
    SmtpServer server;
    TempDir dir;
    const std::string data = RandomBytes(300000);
    WriteWholeFile(dir.File("report.pdf"), data);

    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    dialog.Attachments().Add(dir.File("report.pdf"));
    std::vector<InfoRecord> infos;
    std::string statusAtConnect;
    std::string counterAtClose;
    std::int64_t counterSets = 0;
    dialog.OnSkrivoInfo = [&](TObject* sender, SkrivoInfo info, const std::string& addinfo) {
        infos.push_back({sender, info, addinfo});
        Tskdlg* w = dialog.ProgressForm;
        if (info == skServerConnected)
            statusAtConnect = w->Status->text().toStdString();
        // The push above makes the size 1 on the first event only, so the slot is connected once.
        // It reads the counter as the window closes.
        if (infos.size() == 1)
            QObject::connect(w, &QDialog::finished, [&dialog, &counterAtClose, &counterSets] {
                counterAtClose = dialog.ProgressForm->counter->text().toStdString();
                counterSets = dialog.ProgressForm->CounterSets;
            });
    };

    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.ProgressForm, nullptr);

    ASSERT_EQ(server.MessageCount(), 1);
    const QJsonObject m = server.Message(1);
    EXPECT_EQ(m["mail_from"].toString(), "ann@example.test");
    EXPECT_EQ(m["subject"].toString().trimmed(), "progress");
    const QJsonArray parts = m["parts"].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[1].toObject()["filename"].toString(), "report.pdf");
    // Compared as a bool, so that a failure does not print 300000 binary bytes.
    EXPECT_TRUE(server.Part(parts[1].toObject()) == data) << "the attachment arrived changed";

    // Every event came from the window's mail component, in the order of a
    // whole send.
    ASSERT_FALSE(infos.empty());
    for (const auto& r : infos)
        EXPECT_EQ(r.sender, infos.front().sender);
    EXPECT_EQ(statusAtConnect, "Connecting to 127.0.0.1") << "forwarded before the window changed";
    // Without the trace lines and the progress steps, the events left are those expected once
    // each, so their order can be compared exactly.
    const auto shown = Without(infos, {skTraceIn, skTraceOut, skAttachmentBytes, skSendingMessage});
    std::vector<SkrivoInfo> order;
    for (const auto& r : shown)
        order.push_back(r.info);
    const std::vector<SkrivoInfo> want = {skServerConnected, skRecipient,      skMessageSize,       skAttachmentName,
                                          skAttachmentSize,  skMessageAccepted, skServerDisconnected};
    EXPECT_EQ(order, want);
    std::int64_t last = 0;
    int bytesEvents = 0;
    for (const auto& r : infos)
        if (r.info == skAttachmentBytes) {
            // Starting from 0, each value must exceed the one before. CountValue gives 0 for text
            // such as "12x", so a malformed count fails here too.
            EXPECT_GT(CountValue(r.addinfo), last);
            last = CountValue(r.addinfo);
            ++bytesEvents;
        }
    EXPECT_EQ(last, 300000);
    EXPECT_EQ(counterAtClose, "300000") << "the counter ends with the final value";
    EXPECT_LT(counterSets, bytesEvents);
}

// Each case has its own scope, so the first server and dialog are gone before the second case
// starts. There the missing skServerConnected shows that the send failed before a connection
// stood.
TEST(Send, RefusedRecipientsAndAClosedPortReturnFalse)
{
    {
        SmtpServer server({"--refuse-rcpt", "bob@example.test"});
        SkrivoDialog dialog(nullptr);
        FillMessage(dialog, server.port());
        EXPECT_FALSE(dialog.Execute());
        EXPECT_EQ(server.MessageCount(), 0);
    }
    {
        SkrivoDialog dialog(nullptr);
        FillMessage(dialog, UnusedLoopbackPort());
        std::vector<SkrivoInfo> infos;
        dialog.OnSkrivoInfo = [&](TObject*, SkrivoInfo info, const std::string&) { infos.push_back(info); };
        EXPECT_FALSE(dialog.Execute());
        EXPECT_TRUE(std::find(infos.begin(), infos.end(), skServerConnected) == infos.end());
    }
}

TEST(Send, ThreeMessagesOverOneKeptOpenConnection)
{
    SmtpServer server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    dialog.Subject = "first";
    dialog.SetMailText(TextOfLength(5000));
    dialog.KeepConnectionOpen = true;
    std::vector<InfoRecord> infos;
    std::vector<std::int32_t> barTotals;
    std::vector<int> fullBars;
    dialog.OnSkrivoInfo = [&](TObject* sender, SkrivoInfo info, const std::string& addinfo) {
        infos.push_back({sender, info, addinfo});
        Tskdlg& w = *dialog.ProgressForm;
        // BarTotal already holds the current message's text length when skRecipient arrives. With
        // one recipient per message this adds one entry per message.
        if (info == skRecipient)
            barTotals.push_back(w.BarTotal);
        // The bar as the last skSendingMessage of the text left it.
        if (info == skMessageAccepted)
            fullBars.push_back(DrawnBarWidth(w));
    };
    int setups = 0;
    std::vector<TObject*> setupSenders;
    // Called between messages to prepare the next one. The first call sets up "second" with 1000
    // characters; the second sets up "third" with 300 and clears KeepConnectionOpen, which ends
    // the batch. Three messages therefore need two calls.
    dialog.OnSetupNextMessage = [&](TObject* sender) {
        ++setups;
        setupSenders.push_back(sender);
        dialog.Subject = setups == 1 ? "second" : "third";
        dialog.SetMailText(TextOfLength(setups == 1 ? 1000 : 300));
        if (setups == 2)
            dialog.KeepConnectionOpen = false;
    };

    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(setups, 2);
    ASSERT_EQ(server.MessageCount(), 3);
    EXPECT_EQ(server.Connections().size(), 1u);
    EXPECT_EQ(server.Message(1)["subject"].toString().trimmed(), "first");
    EXPECT_EQ(server.Message(2)["subject"].toString().trimmed(), "second");
    EXPECT_EQ(server.Message(3)["subject"].toString().trimmed(), "third");
    // One HELO and one QUIT around three MAIL FROM lines: the messages shared one session.
    EXPECT_EQ(CountLines(infos, skTraceOut, "HELO "), 1);
    EXPECT_EQ(CountLines(infos, skTraceOut, "MAIL FROM:"), 3);
    EXPECT_EQ(CountLines(infos, skTraceOut, "QUIT"), 1);
    // Each bar is measured against its own message's text.
    EXPECT_EQ(barTotals, (std::vector<std::int32_t>{5000, 1000, 300}));
    // 198 is the paint box's full width. Measured against the first text, the second message's bar
    // would end at 1000 * 198 / 5000 = 39 columns.
    EXPECT_EQ(fullBars, (std::vector<int>{198, 198, 198}));
    ASSERT_EQ(setupSenders.size(), 2u);
    EXPECT_NE(setupSenders[0], nullptr);
    EXPECT_NE(setupSenders[0], infos.front().sender) << "the Sender is the window, not the mail component";
}

TEST(Send, ABatchDeliversEveryMessageWhenTheServerEndsEachConnection)
{
    // A relay that takes one message per connection: each later message
    // starts on a connection that has just ended.
    SmtpServer server({"--close-after-accept"});
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    dialog.Subject = "first";
    dialog.KeepConnectionOpen = true;
    int setups = 0;
    dialog.OnSetupNextMessage = [&](TObject*) {
        ++setups;
        dialog.Subject = setups == 1 ? "second" : "third";
        dialog.KeepConnectionOpen = setups < 2;
    };
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(setups, 2);
    ASSERT_EQ(server.MessageCount(), 3);
    const char* const subjects[] = {"first", "second", "third"};
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(server.Message(n)["subject"].toString().trimmed(), subjects[n - 1]);
        // Recipients carried over from an earlier message would show here as two or three entries.
        EXPECT_EQ(server.Message(n)["rcpt_tos"].toArray().size(), 1) << "message " << n << " went to one recipient";
    }
    EXPECT_EQ(server.Connections().size(), 3u);
}

TEST(Send, ABatchIsAcceptedOnlyWhenEveryMessageIs)
{
    SmtpServer server({"--refuse-rcpt", "carol@example.test"});
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    dialog.KeepConnectionOpen = true;
    int setups = 0;
    dialog.OnSetupNextMessage = [&](TObject*) {
        ++setups;
        // The second message goes to a refused recipient, the third is fine.
        dialog.TO_Address = setups == 1 ? "carol@example.test" : "bob@example.test";
        dialog.KeepConnectionOpen = setups < 2;
    };
    // The third message is accepted after the refusal, so a result taken from the last message
    // alone would be true.
    EXPECT_FALSE(dialog.Execute()) << "the second message was refused";
    EXPECT_EQ(setups, 2);
    // The first and the third arrived: a refusal neither stops the batch nor keeps the handler
    // from being called again.
    EXPECT_EQ(server.MessageCount(), 2);
}

TEST(Send, KeptOpenWithoutTheHandlerClosesAfterTheFirstMessage)
{
    SmtpServer server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    dialog.KeepConnectionOpen = true;
    std::vector<InfoRecord> infos;
    std::vector<int> results;
    dialog.OnSkrivoInfo = [&](TObject* s, SkrivoInfo info, const std::string& a) {
        if (infos.empty())
            QObject::connect(dialog.ProgressForm, &QDialog::finished, [&](int r) { results.push_back(r); });
        infos.push_back({s, info, a});
    };
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(server.MessageCount(), 1);
    EXPECT_EQ(CountLines(infos, skTraceOut, "QUIT"), 0);
    // 1 is the window's code for a send that ended, 2 for the cancel button. It is not Execute's
    // answer: the watchdog also closes the window with 1, and Execute then returns false.
    EXPECT_EQ(results, std::vector<int>{1}) << "closed by the end of the send";
}

TEST(Send, CancelDuringTheBody)
{
    SmtpServer server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    // Long enough for a second skSendingMessage while the body is still being sent. With
    // KeepConnectionOpen set and a handler present, a cancel taken for the end of a message would
    // call the handler and raise setups.
    dialog.SetMailText(TextOfLength(400000));
    dialog.KeepConnectionOpen = true;
    int setups = 0;
    dialog.OnSetupNextMessage = [&](TObject*) { ++setups; };
    std::vector<int> results;
    int sendingEvents = 0;
    dialog.OnSkrivoInfo = [&](TObject*, SkrivoInfo info, const std::string&) {
        if (info == skServerConnected)
            QObject::connect(dialog.ProgressForm, &QDialog::finished, [&](int r) { results.push_back(r); });
        // The info test comes first, so only skSendingMessage events are counted, and comparing
        // with 2 clicks the button once even if more events follow.
        if (info == skSendingMessage && ++sendingEvents == 2)
            dialog.ProgressForm->cancel->click();
    };
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(setups, 0);
    EXPECT_EQ(results, std::vector<int>{2}) << "closed once, by the cancel";
    // Gives the server time to take in a message that was completed by mistake; checked at once, a
    // count of 0 would prove little.
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(server.MessageCount(), 0);
}

TEST(Send, AShortLanguageListFailsBeforeAnythingIsSent)
{
    SmtpServer server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    // Five lines have the indexes 0 to 4. With the cancel button included, Execute also reads
    // index 5, the one named in the exception.
    TStrings five;
    for (const char* line : {"Connecting to", "Connected to", "Recipient #", "Sending Mail", "Attachment"})
        five.Add(line);
    dialog.SetLanguageStrings(five);
    try {
        dialog.Execute();
        ADD_FAILURE() << "Execute did not fail";
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (5)");
    }
    EXPECT_EQ(dialog.ProgressForm, nullptr);
    // A null ProgressForm does not prove that the window was deleted, so Qt's own list of
    // top-level widgets is searched too.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<Tskdlg*>(w), nullptr) << "the window is gone";
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.Connections().empty());
    EXPECT_EQ(server.MessageCount(), 0);

    // The same five lines are enough without the cancel button.
    dialog.Options.Exclude(CancelButton);
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(server.MessageCount(), 1);
}

TEST(Send, TheClosingWindowDoesNotEndTheProgram)
{
    // Sent for an automation client, the progress window is the only window
    // shown; its closing must not quit the event loop the program runs in.
    SmtpServer server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    std::vector<bool> results;
    bool loopStillRuns = false;
    // The program's own loop: only QApplication::exec quits on a last window.
    QTimer::singleShot(0, [&] {
        results.push_back(dialog.Execute());
        results.push_back(dialog.Execute());
        // The delay lets a quit caused by the closing windows take effect first; exec would then
        // return before this timer fires, and loopStillRuns would stay false.
        QTimer::singleShot(50, [&] {
            loopStillRuns = true;
            QCoreApplication::exit(0);
        });
    });
    // Ends a hung run after 30 seconds. The exit code is not looked at: the test then fails
    // because loopStillRuns is still false.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(30000);
    QApplication::exec();
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    EXPECT_TRUE(loopStillRuns);
    EXPECT_EQ(server.MessageCount(), 2);
}

TEST(Send, CancelWhileWaitingForTheServerEndsTheWindowOnce)
{
    // Accepts and never greets: the cancel comes from the modal loop itself,
    // not from inside a send loop, with the done message then still pending.
    LoopbackListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    dialog.KeepConnectionOpen = true;
    int setups = 0;
    dialog.OnSetupNextMessage = [&](TObject*) { ++setups; };
    bool connected = false;
    dialog.OnSkrivoInfo = [&](TObject*, SkrivoInfo info, const std::string&) {
        connected = connected || info == skServerConnected;
    };
    std::vector<int> results;
    const bool accepted = ExecuteWith(dialog, [&](Tskdlg& w) {
        QObject::connect(&w, &QDialog::finished, [&](int r) { results.push_back(r); });
        // A failed ASSERT leaves only this lambda. ExecuteWith then closes the window itself, so
        // Execute still returns.
        ASSERT_TRUE(PumpUntil([&] { return connected; }));
        w.cancel->click();
    });
    EXPECT_FALSE(accepted);
    // Kept as a list, so that a second finished signal, raised by the pending done message, would
    // show as an extra entry.
    EXPECT_EQ(results, std::vector<int>{2});
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(setups, 0);
}
