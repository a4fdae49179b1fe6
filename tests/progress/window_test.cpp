// The progress window's display: status line, bar and counter as the mail
// component's info events arrive. The window runs inside a real Execute
// whose connect never completes, so only the events a test raises arrive.
#include "mail/file_name.h"
#include "progress/display.h"
#include "progress_fixture.h"
#include "pump.h"

#include <QImage>
#include <QPixmap>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// The text the label stores, not what it draws: a status line cut short with an ellipsis still
// gives its whole text here.
std::string Text(const QLabel* label)
{
    return label->text().toStdString();
}

// The label as drawn beside a plain-text label of its size, font, palette
// and alignment showing `shown`: equal pictures show the same text.
bool ShowsAsPlain(QLabel* label, const QString& shown)
{
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(label->font());
    QPalette colours;
    for (const auto role : {QPalette::Window, QPalette::WindowText})
        colours.setColor(role, label->palette().color(role));
    plain.setPalette(colours);
    plain.setAlignment(label->alignment());
    plain.resize(label->size());
    plain.setText(shown);
    // Both grabs are brought to one pixel format without alpha, so that the comparison depends on
    // size and colours only.
    const auto picture = [](QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    return picture(*label) == picture(plain);
}

// Each test gets a fresh server and dialog. The server never completes the connect, so the tests
// call SkrivoMailInfo themselves, in the place of the mail component, and then look at the window.
class WindowTest : public ::testing::Test {
protected:
    // Runs `check` in a shown window whose text is `textLength` characters.
    void InWindow(int textLength, const std::function<void(Tskdlg&)>& check)
    {
        FillMessage(dialog, server.port());
        // Must follow FillMessage, which puts in a short text of its own. A length of 0 gives an
        // empty list, since TextOfLength needs at least 2.
        dialog.SetMailText(textLength > 0 ? TextOfLength(textLength) : TStrings{});
        // Shows that `check` was really reached; a failed ASSERT in the lambda leaves only the
        // lambda, not the test.
        bool ran = false;
        ExecuteWith(dialog, [&](Tskdlg& w) {
            // WM_STARTSEND has come once the mail component has a socket.
            ASSERT_TRUE(PumpUntil([&] { return w.Skrivo->SocketHandle != winsock::INVALID_SOCKET; }));
            // A widget paints at once only on an exposed window.
            ASSERT_TRUE(PumpUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }));
            ran = true;
            check(w);
        });
        EXPECT_TRUE(ran);
    }

    // Declared before the dialog and so destroyed after it: the port stays occupied for as long as
    // the dialog exists.
    StalledListener server;
    SkrivoDialog dialog{nullptr};
};

} // namespace

TEST_F(WindowTest, BarWidthsForTheTextAndTheAttachments)
{
    InWindow(5000, [](Tskdlg& w) {
        ASSERT_EQ(w.PaintBox1->width(), 198);
        EXPECT_EQ(w.BarTotal, 5000);
        const struct {
            SkrivoInfo info;
            const char* addinfo;
            int width;
        } steps[] = {
            {skSendingMessage, "2048", 81},
            {skSendingMessage, "4096", 162},
            {skSendingMessage, "5000", 198},
            {skSendingMessage, "7000", 198}, // beyond the total: a full bar, no more
            {skAttachmentName, "C:\\data\\report.txt", 0},
            {skAttachmentSize, "1000", 0},
            {skAttachmentBytes, "500", 99},
            {skAttachmentName, "/tmp/notes.txt", 0}, // a part without size or progress
            {skTraceIn, "250 OK", 0},
        };
        // The steps build on each other, since total and position carry over. For the text, 2048 *
        // 198 / 5000 = 81.1 gives 81 columns. skAttachmentName empties the bar, skAttachmentSize
        // makes 1000 the new total, and 500 of it gives 99.
        for (const auto& s : steps) {
            SCOPED_TRACE(std::string(s.addinfo));
            w.SkrivoMailInfo(w.Skrivo, s.info, s.addinfo);
            EXPECT_EQ(DrawnBarWidth(w), s.width);
        }
    });
}

TEST_F(WindowTest, TheBarIsOutlinedInBlackAndFilledInTheBarColour)
{
    // The colour value holds red in its lowest byte, then green, then blue: 0x000080FF is red FF,
    // green 80, blue 00, the reverse of the order QColor takes below.
    dialog.StatusBarColor = 0x000080FF; // orange
    InWindow(5000, [](Tskdlg& w) {
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "2048");
        const QImage box = PaintBoxPicture(w);
        const int mid = box.height() / 2;
        // A width of 81 covers the columns 0 to 80. Both end columns and the top and bottom rows
        // are outline, column 40 lies in the filling, and column 81 already shows the panel.
        EXPECT_EQ(QColor(box.pixel(0, mid)), QColor(Qt::black));
        EXPECT_EQ(QColor(box.pixel(80, mid)), QColor(Qt::black));
        EXPECT_EQ(QColor(box.pixel(40, 0)), QColor(Qt::black));
        EXPECT_EQ(QColor(box.pixel(40, box.height() - 1)), QColor(Qt::black));
        EXPECT_EQ(QColor(box.pixel(40, mid)), QColor(0xFF, 0x80, 0x00));
        EXPECT_EQ(QColor(box.pixel(81, mid)), QColor(Qt::white));
    });
}

TEST_F(WindowTest, NoTextMeansNoBar)
{
    InWindow(0, [](Tskdlg& w) {
        EXPECT_EQ(w.BarTotal, 0);
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "40");
        // With a total of 0 there is nothing to divide by; the width is then 0 whatever position
        // is reported.
        EXPECT_EQ(DrawnBarWidth(w), 0);
    });
}

TEST_F(WindowTest, TheBarIsDrawnAtOnceAndOnlyWhenItsWidthChanges)
{
    InWindow(5000, [](Tskdlg& w) {
        // Painting the shown window may already have counted, so the checks compare with this
        // starting value. No events are pumped between a call and its check, so only drawing done
        // inside the handler is seen.
        const auto draws = w.BarDraws;
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "2048");
        EXPECT_EQ(w.BarDraws, draws + 1) << "drawn inside the handler";
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "2060"); // still 81 pixels
        EXPECT_EQ(w.BarDraws, draws + 1);
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "2100"); // 83 pixels
        EXPECT_EQ(w.BarDraws, draws + 2);
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "5000");
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "9000"); // the right outline now lies beyond
        // 5000 fills the box with 198 columns. 9000 gives the visible width 199, one more than the
        // box, because the right outline is then cut off: a different picture, hence a second
        // draw. 12000 gives 199 again and draws nothing.
        EXPECT_EQ(w.BarDraws, draws + 4);
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "12000"); // clipped the same way
        EXPECT_EQ(w.BarDraws, draws + 4);
    });
}

TEST_F(WindowTest, TheCounterEndsWithTheLatestValueAndSkipsWhatNobodySees)
{
    InWindow(5000, [](Tskdlg& w) {
        w.SkrivoMailInfo(w.Skrivo, skAttachmentName, "/tmp/a.bin");
        w.SkrivoMailInfo(w.Skrivo, skAttachmentSize, "57000");
        const auto sets = w.CounterSets;
        // 1000 events in a row without running the event loop. Fewer than 100 of them may set the
        // label, and the last value has to appear later, once the loop runs again.
        for (int done = 57; done <= 57000; done += 57)
            w.SkrivoMailInfo(w.Skrivo, skAttachmentBytes, std::to_string(done));
        EXPECT_LT(w.CounterSets - sets, 100);
        EXPECT_TRUE(PumpUntil([&] { return Text(w.counter) == "57000"; }, std::chrono::seconds(2)));
        // It sizes itself to its text and keeps its left edge.
        EXPECT_EQ(w.counter->x(), 3);
        EXPECT_EQ(w.counter->width(), QFontMetrics(w.counter->font()).horizontalAdvance("57000"));
        EXPECT_EQ(DrawnBarWidth(w), 198);
    });
}

TEST_F(WindowTest, StatusLineForEachInfo)
{
    InWindow(5000, [](Tskdlg& w) {
        EXPECT_EQ(Text(w.Status), "Connecting to 127.0.0.1");
        const struct {
            SkrivoInfo info;
            const char* addinfo;
            const char* status;
        } steps[] = {
            {skServerConnected, "127.0.0.1", "Connected to 127.0.0.1"},
            {skTraceIn, "220 ready", "Connected to 127.0.0.1"},
            {skRecipient, "bob@example.test", "Recipient # bob@example.test"},
            {skMessageSize, "5000", "Recipient # bob@example.test"},
            {skSendingMessage, "2048", "Sending Mail"},
            {skAttachmentName, "C:\\data\\report.txt", "Attachment report.txt"},
            {skAttachmentName, "/home/ann/q3:figures.csv", "Attachment figures.csv"},
            {skAttachmentSize, "10", "Attachment figures.csv"},
            {skMessageAccepted, "", "Attachment figures.csv"},
            {skServerDisconnected, "", "Attachment figures.csv"},
        };
        // The status carries over from row to row, so rows with trace, size, accepted or
        // disconnected events check that the line stays as it was. The attachment rows show that
        // backslash, slash and colon each end the path part.
        for (const auto& s : steps) {
            w.SkrivoMailInfo(w.Skrivo, s.info, s.addinfo);
            EXPECT_EQ(Text(w.Status), s.status);
        }
        // The file-name part is at most 255 characters.
        w.SkrivoMailInfo(w.Skrivo, skAttachmentName, "C:\\" + std::string(300, 'n'));
        // The limit applies to the name alone; the word before it comes on top of the 255
        // characters.
        EXPECT_EQ(Text(w.Status), "Attachment " + std::string(255, 'n'));
    });
}

TEST_F(WindowTest, CallersAndFilesTextsShowAsTheyAre)
{
    // Texts that Qt's rich-text guess would take for markup.
    InWindow(5000, [](Tskdlg& w) {
        const struct {
            SkrivoInfo info;
            const char* addinfo;
            const char* status;
        } steps[] = {
            {skAttachmentName, "/home/ann/minutes<u>draft.txt", "Attachment minutes<u>draft.txt"},
            {skAttachmentName, "C:\\Q&lt;A.txt", "Attachment Q&lt;A.txt"},
            {skRecipient, "<i>bob</i>@example.test", "Recipient # <i>bob</i>@example.test"},
        };
        for (const auto& s : steps) {
            SCOPED_TRACE(s.status);
            w.SkrivoMailInfo(w.Skrivo, s.info, s.addinfo);
            EXPECT_EQ(Text(w.Status), s.status);
            // The stored text would be equal even if the label drew it as markup, so the picture
            // is compared as well.
            EXPECT_TRUE(ShowsAsPlain(w.Status, s.status));
        }
    });
}

TEST_F(WindowTest, AStatusTooLongForItsLineKeepsItsStartAndEndsInAnEllipsis)
{
    InWindow(5000, [](Tskdlg& w) {
        const QRect before = w.Status->geometry();
        const std::string address = "ann.marie.sender-of-long-names@smtp-relay.mail.example-corporation.test";
        w.SkrivoMailInfo(w.Skrivo, skRecipient, address);
        const QString whole = QString::fromStdString("Recipient # " + address);
        const QFontMetrics fm(w.Status->font());
        const int room = w.Status->contentsRect().width();
        // If the text fitted, elidedText would return it unchanged and the test would check no
        // shortening at all.
        ASSERT_GT(fm.horizontalAdvance(whole), room) << "the sample fits; make it longer";
        const QString shown = fm.elidedText(whole, Qt::ElideRight, room);
        EXPECT_TRUE(shown.startsWith("Recipient # ann.marie")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(ShowsAsPlain(w.Status, shown));
        EXPECT_EQ(Text(w.Status), "Recipient # " + address) << "the label keeps the whole text";
        EXPECT_EQ(w.Status->geometry(), before) << "the layout stays";
        // A text that fits shows whole, centred as before.
        w.SkrivoMailInfo(w.Skrivo, skSendingMessage, "10");
        EXPECT_TRUE(ShowsAsPlain(w.Status, "Sending Mail"));
    });
}

TEST_F(WindowTest, EveryInfoReachesTheDialogFirstAndStopsTheWatchdog)
{
    std::vector<std::pair<SkrivoInfo, std::string>> seen;
    std::string statusSeen;
    TObject* senderSeen = nullptr;
    // Set only once the window runs, yet the handler above uses it unchecked. That works because
    // the stalled connect raises no event before the test's own.
    Tskdlg* window = nullptr;
    dialog.OnSkrivoInfo = [&](TObject* sender, SkrivoInfo info, const std::string& addinfo) {
        seen.emplace_back(info, addinfo);
        senderSeen = sender;
        statusSeen = Text(window->Status);
    };
    InWindow(5000, [&](Tskdlg& w) {
        window = &w;
        EXPECT_TRUE(w.Timer->isActive());
        w.SkrivoMailInfo(w.Skrivo, skMessageSize, "5000");
        EXPECT_FALSE(w.Timer->isActive());
        w.SkrivoMailInfo(w.Skrivo, skServerConnected, "127.0.0.1");
        // Forwarded before the window changed its status line.
        EXPECT_EQ(statusSeen, "Connecting to 127.0.0.1");
        EXPECT_EQ(senderSeen, w.Skrivo);
    });
    const std::vector<std::pair<SkrivoInfo, std::string>> want = {{skMessageSize, "5000"},
                                                                   {skServerConnected, "127.0.0.1"}};
    // Compared after the window has closed, so an info event raised by the closing cancel would
    // show as a third entry.
    EXPECT_EQ(seen, want);
}

TEST(Display, TheSamePictureRangeHoldsExactlyThePositionsOfThatPicture)
{
    // The pairs cover totals larger than, equal to and smaller than the box, so that a pixel
    // stands for many positions, for one, or for only part of one.
    for (const auto& [box, total] : {std::pair{198, 5000}, {198, 57}, {7, 7}, {1, 3}, {198, 1}, {5, 1000}}) {
        SCOPED_TRACE(std::to_string(box) + " " + std::to_string(total));
        // Runs from below zero to past twice the total, so that the empty and the overfull bar are
        // covered too.
        for (std::int32_t p = -3; p <= 2 * total + 3; ++p) {
            const std::int32_t v = VisibleBarWidth(box, p, total);
            const TBarRange r = SamePictureRange(box, total, v);
            ASSERT_TRUE(r.Contains(p)) << p;
            // Just outside the range the picture differs.
            if (r.Low > -1000000) {
                // A range end beyond a million counts as open: there is no neighbour with another
                // picture to compare with.
                ASSERT_NE(VisibleBarWidth(box, static_cast<std::int32_t>(r.Low - 1), total), v) << p;
            }
            if (r.High < 1000000) {
                ASSERT_NE(VisibleBarWidth(box, static_cast<std::int32_t>(r.High + 1), total), v) << p;
            }
        }
    }
    // Without a total the range does not even hold the position 0, so it cannot be used to skip a
    // draw.
    EXPECT_FALSE(SamePictureRange(198, 0, 0).Contains(0));
}

TEST(Display, Arithmetic)
{
    EXPECT_EQ(BarWidth(198, 2048, 5000), 81);
    EXPECT_EQ(BarWidth(198, 0, 0), 0);
    // The product would overflow 32 bits.
    EXPECT_EQ(BarWidth(198, 2000000000, 2100000000), 188);
    // The visible width stops at box + 1, the one value shared by all positions whose right
    // outline is cut off.
    EXPECT_EQ(VisibleBarWidth(198, 7000, 5000), 199);
    EXPECT_EQ(VisibleBarWidth(198, -5, 5000), 0);
    EXPECT_EQ(CountValue("123"), 123);
    EXPECT_EQ(CountValue("12x"), 0);
    EXPECT_EQ(FileNamePart("report.txt"), "report.txt");
    EXPECT_EQ(FileNamePart("C:report.txt"), "report.txt");
    TStrings lines;
    lines.Add("abc");
    lines.Add("");
    // Each line counts with its CR LF, the empty one too: 3 + 2 + 0 + 2 = 7.
    EXPECT_EQ(TextLength(lines), 7);
}
