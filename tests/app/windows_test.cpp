// The compose window's Send and retry, offscreen against a real aiosmtpd.
#include "app/MailForm.h"
#include "app/main.h"
#include "pump.h"
#include "readers.h"
#include "smtp_fixture.h"
#include "window_driver.h"

#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// What the form held as an attempt ended, copied because the window may be gone when the test
// looks.
struct Attempt {
    bool accepted;
    std::string toAddress;
    std::string toName;
    int listTo;
};

// Runs the compose window in its own modal loop while driver_ answers the message boxes. form_
// becomes null by itself when the window is destroyed, and attempts_ collects one entry for each
// attempt that finishes.
class ComposeWindowTest : public ::testing::Test {
protected:
    // A compose window aimed at `server`, run modally while `user` acts.
    int Run(SmtpServer& server, const std::function<void(TSkrivoForm&)>& user)
    {
        // Not deleted here: the window destroys itself after closing, which takes further event
        // processing once exec() has returned.
        form_ = new TSkrivoForm();
        SkrivoDialog& d = form_->SkrivoDialog1;
        d.FROM_Address = "sender@skrivo.test";
        d.TO_Address = "first@skrivo.test";
        d.TO_Name = "First Person";
        // Same address as TO_Address, so a test that leaves the field alone keeps the caller's
        // recipient and name.
        form_->ToEdt->setText("first@skrivo.test");
        d.SMTP_Port = server.port();
        d.SMTP_Server = "127.0.0.1";
        form_->OnAttemptFinished = [this](bool accepted) {
            SkrivoDialog& d = form_->SkrivoDialog1;
            attempts_.push_back({accepted, d.TO_Address, d.TO_Name, d.ListTo().Count()});
        };
        // Queued, so that `user` runs once exec() has started its loop. `user` has to get the
        // window closed, by a successful send or by Cancel, or exec() does not return.
        QTimer::singleShot(0, form_, [this, user] { user(*form_); });
        return form_->exec();
    }

    WindowDriver driver_;
    QPointer<TSkrivoForm> form_;
    std::vector<Attempt> attempts_;
};

TEST_F(ComposeWindowTest, AnAcceptedFirstAttemptClosesWithoutAMessageBox)
{
    SmtpServer server;
    int result = Run(server, [](TSkrivoForm& f) {
        EXPECT_EQ(f.focusWidget(), f.SubjectEdt);
        QTest::keyClicks(f.SubjectEdt, "Typed subject");
        QTest::keyClicks(f.Memo1, "First line");
        // The Return key has to reach the server as CRLF between the two lines.
        QTest::keyClick(f.Memo1, Qt::Key_Return);
        QTest::keyClicks(f.Memo1, "Second line");
        f.SendBtn->click();  // To left as the caller filled it
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(PumpUntil([&] { return form_.isNull(); }, 2s)) << "the window destroys itself once closed";
    EXPECT_TRUE(driver_.messageBoxes.empty());
    ASSERT_EQ(attempts_.size(), 1u);
    EXPECT_TRUE(attempts_[0].accepted);
    EXPECT_EQ(attempts_[0].toAddress, "first@skrivo.test");
    EXPECT_EQ(attempts_[0].toName, "First Person");
    EXPECT_EQ(attempts_[0].listTo, 0);
    // Message and Raw count from 1, so there must be one message before they are read.
    ASSERT_EQ(server.MessageCount(), 1);
    EXPECT_EQ(server.Message(1)["subject"].toString().trimmed(), "Typed subject");
    // One copy, to the one recipient.
    EXPECT_EQ(server.Message(1)["rcpt_tos"].toArray(), QJsonArray{"first@skrivo.test"});
    // The line breaks on both sides pin the whole header line, and the blank line in the next
    // check pins the start of the body.
    EXPECT_NE(server.Raw(1).find("\r\nTo: First Person <first@skrivo.test>\r\n"), std::string::npos)
        << server.Raw(1);
    EXPECT_NE(server.Raw(1).find("\r\n\r\nFirst line\r\nSecond line\r\n"), std::string::npos) << server.Raw(1);
}

TEST_F(ComposeWindowTest, AnotherAddressInToReplacesTheCallersRecipient)
{
    SmtpServer server;
    int result = Run(server, [](TSkrivoForm& f) {
        // The spaces around the address are dropped before it is used, as the recipient below
        // shows.
        f.ToEdt->setText("  other@skrivo.test ");
        f.Memo1->setPlainText("for the other one");
        f.SendBtn->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(attempts_.size(), 1u);
    EXPECT_EQ(attempts_[0].toAddress, "other@skrivo.test");
    EXPECT_EQ(attempts_[0].toName, "") << "the caller's name stays with the caller's address";
    ASSERT_EQ(server.MessageCount(), 1);
    EXPECT_EQ(server.Message(1)["rcpt_tos"].toArray(), QJsonArray{"other@skrivo.test"});
    // The replaced address may not turn up anywhere in the message, headers included.
    EXPECT_EQ(server.Raw(1).find("first@skrivo.test"), std::string::npos);
}

TEST_F(ComposeWindowTest, AnEmptyToFieldIsRefusedAndTheWindowStays)
{
    SmtpServer server;
    bool stillOpen = false;
    int result = Run(server, [&](TSkrivoForm& f) {
        // A lone space counts as empty.
        f.ToEdt->setText(" ");
        f.Memo1->setPlainText("kept");
        // click() returns after the send handler has finished, message box included, because
        // driver_ presses OK from inside the box's own loop. The state can therefore be checked on
        // the next line.
        f.SendBtn->click();
        stillOpen = f.isVisible() && f.Memo1->toPlainText() == "kept";
        f.CancelBtn->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(driver_.messageBoxes, std::vector<std::string>{ComposeSend::kNoRecipient});
    EXPECT_TRUE(attempts_.empty());
    EXPECT_TRUE(server.Connections().empty());
}

TEST_F(ComposeWindowTest, AFailingServerGetsOneRetryAndTheWindowKeepsItsText)
{
    // This server accepts connections but ends up with no message, so every attempt fails after
    // connecting.
    SmtpServer server({"--refuse-data"});
    bool stillOpen = false;
    std::string textAfter;
    int result = Run(server, [&](TSkrivoForm& f) {
        f.ToEdt->setText("second@skrivo.test");
        f.Memo1->setPlainText("Words worth keeping");
        f.SendBtn->click();
        stillOpen = f.isVisible();
        textAfter = f.Memo1->toPlainText().toStdString();
        f.SendBtn->click();  // the user tries again
        f.CancelBtn->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(textAfter, "Words worth keeping");
    const std::string notSent = ComposeSend::NotSentText("second@skrivo.test");
    // One failing click makes two attempts and shows two boxes, kPleaseWait and then the not-sent
    // text. Two clicks give four boxes, four attempts and four connections.
    const std::vector<std::string> boxes = {ComposeSend::kPleaseWait, notSent, ComposeSend::kPleaseWait, notSent};
    EXPECT_EQ(driver_.messageBoxes, boxes);
    ASSERT_EQ(attempts_.size(), 4u);
    for (const Attempt& a : attempts_) {
        EXPECT_FALSE(a.accepted);
        EXPECT_EQ(a.toAddress, "second@skrivo.test");
        // Retrying must not pile up recipients in the list.
        EXPECT_EQ(a.listTo, 0);
    }
    EXPECT_EQ(server.Connections().size(), 4u);
    EXPECT_EQ(server.MessageCount(), 0);
}

TEST_F(ComposeWindowTest, AMessageBoxShowsTheAddressAsTyped)
{
    // Refused before connecting ("<" and ">"), so both attempts fail.
    SmtpServer server;
    const std::string typed = "<u>ann</u>@skrivo.test";
    int result = Run(server, [&](TSkrivoForm& f) {
        f.ToEdt->setText(QString::fromStdString(typed));
        f.SendBtn->click();
        f.CancelBtn->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    // Index 0 is the please-wait box of the first failure; the one with the address follows it.
    ASSERT_EQ(driver_.messageBoxes.size(), 2u);
    EXPECT_EQ(driver_.messageBoxes[1], ComposeSend::NotSentText(typed));
}

TEST_F(ComposeWindowTest, EscapeKeepsTheWindowAndTabLeavesTheText)
{
    SmtpServer server;
    bool openAfterEscape = false;
    QWidget* afterTab = nullptr;
    QWidget* toField = nullptr;
    std::string text;
    int result = Run(server, [&](TSkrivoForm& f) {
        f.Memo1->setFocus();
        QTest::keyClicks(f.Memo1, "typed");
        QTest::keyClick(f.Memo1, Qt::Key_Tab);
        // The form's own focus widget is read right after the key, before Cancel closes the
        // window. The text must still be "typed", with no tab character added.
        afterTab = f.focusWidget();
        toField = f.ToEdt;
        text = f.Memo1->toPlainText().toStdString();
        // A QDialog closes on Escape by default; this one has to stay open until Cancel is
        // clicked.
        QTest::keyClick(f.Memo1, Qt::Key_Escape);
        openAfterEscape = f.isVisible();
        f.CancelBtn->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(text, "typed");
    EXPECT_EQ(afterTab, toField) << "Tab goes round to the To field";
}

TEST_F(ComposeWindowTest, CancelSendsNothing)
{
    SmtpServer server;
    int result = Run(server, [](TSkrivoForm& f) {
        f.Memo1->setPlainText("never sent");
        f.CancelBtn->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    // A cancelled window destroys itself just as one that has sent its message does.
    EXPECT_TRUE(PumpUntil([&] { return form_.isNull(); }, 2s));
    EXPECT_TRUE(attempts_.empty());
    EXPECT_TRUE(server.Connections().empty());
}

// Key events carrying each character, as a keyboard layout delivers them
// (QTest's clicks know ASCII only).
void Type(QWidget* w, const QString& text)
{
    // A line break goes as Key_Return without text; other characters go as Key_unknown, and the
    // editor takes them from the event's text. A QChar is one UTF-16 unit, so a character beyond
    // U+FFFF would arrive as two key presses.
    for (QChar c : text) {
        const int key = c == QLatin1Char('\n') ? Qt::Key_Return : Qt::Key_unknown;
        const QString shown = c == QLatin1Char('\n') ? QString() : QString(c);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, shown);
        // sendEvent delivers before it returns, so the event can live on the stack.
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, shown);
        QApplication::sendEvent(w, &release);
    }
}

TEST_F(ComposeWindowTest, WhatTheUserTypedGoesInLatin1WhenItFitsElseInUtf8)
{
    struct Case {
        const char* subject;
        const char* text;   // as typed, UTF-8
        std::string body;   // the body part's bytes
        const char* charset;
    };
    const Case cases[] = {
        {"Spotkanie z \u0141ukaszem \u017b\u00f3\u0142kiewskim", "Dzie\u0144 dobry,\nza\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144",
         "Dzie\u0144 dobry,\r\nza\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144\r\n", "utf-8"},
        {"Gr\u00fc\u00dfe aus K\u00f6ln", "Sch\u00f6ne Gr\u00fc\u00dfe", "Sch\xF6ne Gr\xFC\xDF" "e\r\n", "iso-8859-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        SmtpServer server;
        // Both cases share one fixture, so attempts from the first are dropped. The message boxes
        // are not cleared because the list has to stay empty throughout.
        attempts_.clear();
        int result = Run(server, [&](TSkrivoForm& f) {
            Type(f.SubjectEdt, QString::fromUtf8(c.subject));
            Type(f.Memo1, QString::fromUtf8(c.text));
            f.SendBtn->click();
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_TRUE(driver_.messageBoxes.empty());
        ASSERT_EQ(server.MessageCount(), 1);
        // The sender was given without a display name, so the name read back must be empty.
        EXPECT_TRUE(ReadersSee(server.Raw(1), {{"", "sender@skrivo.test"},
                                               {{"First Person", "first@skrivo.test"}},
                                               c.subject,
                                               c.body,
                                               c.charset}));
    }
}

TEST_F(ComposeWindowTest, AnAddressBeyondAsciiIsRefusedBeforeSending)
{
    SmtpServer server;
    bool stillOpen = false;
    int result = Run(server, [&](TSkrivoForm& f) {
        // Unlike the address with angle brackets, which uses up two attempts, this one is refused
        // before any attempt is made, with a box that names the character.
        f.ToEdt->setText(QStringLiteral("zo\u00eb@skrivo.test"));
        f.SendBtn->click();
        stillOpen = f.isVisible();
        f.CancelBtn->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(driver_.messageBoxes,
              std::vector<std::string>{
                  "The To field holds a character that an address cannot hold: '\u00eb' (addresses are ASCII)"});
    EXPECT_TRUE(attempts_.empty());
    EXPECT_TRUE(server.Connections().empty());
}

// Compares the values the two forms carry right after construction, without showing either. The
// table holds what differs between them; the checks further down in the loop apply to both.
TEST(StoredValuesTest, EachWindowsDialogComponentHasItsOwnValues)
{
    TprogForm main;
    TSkrivoForm compose;
    struct Row {
        // A reference into one of the forms above, which therefore have to outlive the table.
        SkrivoDialog& d;
        const char* caption;
        TColor barColor;
        const char* recipientText;
        std::uint16_t timeOut;
    };
    const Row rows[] = {
        {main.Skrivo1, "Sending message", clBlue, "", 60000},
        {compose.SkrivoDialog1, "", clBlack, "Recipient ", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption);
        EXPECT_EQ(r.d.Caption, r.caption);
        EXPECT_EQ(r.d.StatusBarColor, r.barColor);
        EXPECT_EQ(r.d.TimeOut, r.timeOut);
        // The third line is the one that differs: empty in the main window, "Recipient " in the
        // compose window.
        const std::vector<std::string> lines = {"Connecting to", "Connected to", r.recipientText,
                                                "Sending Mail", "Attachment", "Cancel"};
        // Stops the test before the loop could index past the end of a shorter list.
        ASSERT_EQ(r.d.LanguageStrings().Count(), 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(r.d.LanguageStrings()[i], lines[static_cast<std::size_t>(i)]);
        EXPECT_EQ(r.d.SMTP_Port, 25);
        EXPECT_EQ(r.d.Color, clSilver);
        EXPECT_EQ(r.d.StatusBarBackground, clWhite);
        EXPECT_EQ(r.d.Border, bsDialog);
        EXPECT_EQ(r.d.Position, ScreenCenter);
        EXPECT_EQ(r.d.Options.Byte(), 15);
        EXPECT_EQ(r.d.StatusBarHeight, 18);
        EXPECT_EQ(r.d.StatusBarWidth, 200);
        // The extra parentheses keep the macro from splitting the braced value at its commas.
        EXPECT_EQ(r.d.Font(), (TFont{"MS Sans Serif", -11, clBlack, {}}));
        EXPECT_FALSE(r.d.KeepConnectionOpen);
    }
}

TEST(MainWindowTest, ItsLayoutAndTheCloseButtonEndingTheProgram)
{
    TprogForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "Skrivo OLE");
    EXPECT_EQ(form.size(), QSize(416, 122));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.Button2->geometry(), QRect(320, 16, 83, 25));
    EXPECT_EQ(form.Button2->text(), "Close");
    EXPECT_EQ(form.Memo1->geometry(), QRect(8, 7, 281, 111));
    EXPECT_TRUE(form.Memo1->isReadOnly());
    EXPECT_EQ(form.Memo1->palette().color(QPalette::Base), QColor(255, 255, 0));
    EXPECT_GE(form.Memo1->document()->blockCount(), 25);
    EXPECT_EQ(form.Button2->nextInFocusChain(), form.Memo1);

    // Close ends the application's event loop.
    QTimer::singleShot(0, form.Button2, &QPushButton::click);
    // A guard against hanging: if Close does not end the loop, it ends after ten seconds with 3,
    // and the check for 0 fails.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form.isVisible());
}

// Checks the positions at the starting size, then again after a resize. The panel keeps its height
// of 73 and takes the new width, and the text area gets what is left: 400 - 73 = 327 high and 600
// wide.
TEST(ComposeWindowLayoutTest, TheTextAreaFollowsTheWindowsSize)
{
    TSkrivoForm f;
    f.show();
    EXPECT_EQ(f.windowTitle(), "Skrivo OLE Server");
    EXPECT_EQ(f.Memo1->geometry(), QRect(0, 73, 470, 200));
    EXPECT_EQ(f.ToEdt->geometry(), QRect(80, 8, 273, 21));
    EXPECT_EQ(f.CancelBtn->geometry(), QRect(388, 40, 75, 25));
    f.resize(600, 400);
    // Lets pending events, layout work among them, run before the geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(f.Panel1->geometry(), QRect(0, 0, 600, 73));
    EXPECT_EQ(f.Memo1->geometry(), QRect(0, 73, 600, 327));
    // Tab goes To -> Subject -> text, past the buttons.
    f.ToEdt->setFocus();
    EXPECT_EQ(f.ToEdt->nextInFocusChain(), f.SubjectEdt);
    // ClickFocus takes the button out of Tab order while a mouse click can still focus it.
    EXPECT_EQ(f.SendBtn->focusPolicy(), Qt::ClickFocus);
}

} // namespace
