// The window's layout: the arithmetic with fixed metrics, then the real
// window laid out from the real font's measurements.
#include "progress/layout.h"
#include "progress_fixture.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

// Takes the default lines from a new dialog, so these tests follow the component's own texts.
// Assign copies them because the dialog is gone when the function returns.
TStrings DefaultLanguage()
{
    SkrivoDialog d(nullptr);
    TStrings copy;
    copy.Assign(d.LanguageStrings());
    return copy;
}

// 7 pixels a character, 13 high: every figure follows by hand.
TSize FixedMetrics(const std::string& text)
{
    // The width counts bytes, which equals characters for the ASCII texts used here: "Cancel"
    // measures 42 by 13.
    return {static_cast<std::int32_t>(text.size()) * 7, 13};
}

// One set of options with the client size it must give. Most heights are written as sums, so each
// row's share can be read off.
struct LayoutCase {
    const char* name;
    TSkrivoDialogOptions options;
    std::int32_t width, height;
};

} // namespace

// The widest row sets the width and the rows present add up to the height. A counter of 62 and a
// button of 58 share one row: 3 + 62 + 6 + 58 + 3 = 132, and the taller button decides its height.
// With all four options the status row's 334 outweighs the bar's 206 and that 132.
TEST(Layout, ClientSizeForEachSetOfOptions)
{
    // Longest status sample: "Recipient #" + 35 characters = 46 → 322 + 6.
    const LayoutCase cases[] = {
        {"empty", {}, 3, 6},
        {"bar only", {StatusBar}, 206, 27},
        {"status only", {StatusText}, 334, 3 + 19 + 3},
        {"counter only", {ByteCounter}, 68, 3 + 13 + 6 + 3},
        {"button only", {CancelButton}, 64, 3 + 23 + 3 + 3},
        {"counter and button", {ByteCounter, CancelButton}, 132, 3 + 23 + 3 + 3},
        {"all four", {StatusText, StatusBar, ByteCounter, CancelButton}, 334, 3 + 19 + 21 + 23 + 3 + 3},
    };
    const TStrings language = DefaultLanguage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 200 by 18 is the bar size a new dialog starts with.
        const TSkrivoLayout l = LayOutProgressWindow(c.options, language, 200, 18, FixedMetrics);
        EXPECT_EQ(l.ClientWidth, c.width);
        EXPECT_EQ(l.ClientHeight, c.height);
        // Size alone would not show a wrong control: all four options and the status line alone
        // are both 334 wide.
        EXPECT_EQ(l.Status.Visible, c.options.Contains(StatusText));
        EXPECT_EQ(l.Panel1.Visible, c.options.Contains(StatusBar));
        EXPECT_EQ(l.counter.Visible, c.options.Contains(ByteCounter));
        EXPECT_EQ(l.cancel.Visible, c.options.Contains(CancelButton));
    }
}

TEST(Layout, RowsAndCentring)
{
    const TStrings language = DefaultLanguage();
    const TSkrivoLayout all =
        LayOutProgressWindow({StatusText, StatusBar, ByteCounter, CancelButton}, language, 200, 18, FixedMetrics);
    EXPECT_EQ(all.Status.Top, 3);
    EXPECT_EQ(all.Status.Left, 0);
    EXPECT_EQ(all.Status.Width, all.ClientWidth);
    // The status row starts at 3 and takes 19, so the bar starts at 22.
    EXPECT_EQ(all.Panel1.Top, 3 + 19);
    EXPECT_EQ(all.Panel1.Left, (334 - 200) / 2);
    EXPECT_EQ(all.counter.Left, 3);
    EXPECT_EQ(all.cancel.Top, all.counter.Top);
    // The button ends 3 before the right edge: with a width of 58 it runs from 273 to 331 in a
    // window 334 wide.
    EXPECT_EQ(all.cancel.Left + all.cancel.Width, all.ClientWidth - 3);
    EXPECT_EQ(all.CancelCaption, "Cancel");

    const TSkrivoLayout counterAlone = LayOutProgressWindow({StatusBar, ByteCounter}, language, 200, 18, FixedMetrics);
    // A counter or button that has the row to itself is centred instead of pushed to its side:
    // (206 - 62) / 2 = 72 here, and (206 - 58) / 2 = 74 for the button below.
    EXPECT_EQ(counterAlone.counter.Left, (206 - 62) / 2);
    const TSkrivoLayout buttonAlone = LayOutProgressWindow({StatusBar, CancelButton}, language, 200, 18, FixedMetrics);
    EXPECT_EQ(buttonAlone.cancel.Left, (206 - 58) / 2);
    // Without a status line the bar moves up to 3, and the button row follows at 27.
    EXPECT_EQ(buttonAlone.cancel.Top, 3 + 18 + 3 + 3);
}

TEST(Layout, ShortLanguageListFailsOnlyForTheLinesItReads)
{
    // Four lines give valid indexes 0 to 3, enough for the status line, the bar and the counter.
    TStrings four;
    for (int i = 0; i < 4; ++i)
        four.Add("x");
    EXPECT_NO_THROW(LayOutProgressWindow({StatusText, StatusBar, ByteCounter}, four, 200, 18, FixedMetrics));
    try {
        // The button's caption is the sixth line, index 5, so this call must throw. A plain try
        // block is used because the message, with its index, is checked too.
        LayOutProgressWindow({StatusText, CancelButton}, four, 200, 18, FixedMetrics);
        ADD_FAILURE() << "no error for a missing sixth line";
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (5)");
    }
    // The status line needs the list as well, so an empty one fails even without the button.
    EXPECT_THROW(LayOutProgressWindow({StatusText}, TStrings{}, 200, 18, FixedMetrics), EStringListError);
}

TEST(Layout, TheWindowTakesTheFiguresFromItsOwnFont)
{
    StalledListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    bool ran = false;
    ExecuteWith(dialog, [&](Tskdlg& w) {
        ran = true;
        // The font asked for is not installed; the fallback has real metrics.
        EXPECT_EQ(w.font().pixelSize(), 11);
        const QFontMetrics fm(w.font());
        // If the font had no metrics, the comparisons below would compare zero with zero and pass
        // without proving anything.
        ASSERT_GT(fm.horizontalAdvance("99999999"), 0);
        const TSize sample = dialog.MeasureText("99999999");
        EXPECT_EQ(sample.cx, fm.horizontalAdvance("99999999"));
        EXPECT_EQ(sample.cy, fm.height());

        // Real text widths differ between machines, so the expected figures are computed again
        // from the dialog's own measurements and then compared with the window.
        const TSkrivoLayout l = LayOutProgressWindow(dialog.Options, dialog.LanguageStrings(), 200, 18,
                                                     [&](const std::string& t) { return dialog.MeasureText(t); });
        EXPECT_EQ(w.width(), l.ClientWidth);
        EXPECT_EQ(w.height(), l.ClientHeight);
        EXPECT_EQ(w.Status->geometry(), QRect(0, 3, l.ClientWidth, l.Status.Height));
        EXPECT_EQ(w.Status->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_EQ(w.Panel1->geometry(), QRect((l.ClientWidth - 200) / 2, 3 + l.Status.Height, 200, 18));
        // Relative to the panel: one pixel is left free on each side, so 200 by 18 becomes 198 by
        // 16.
        EXPECT_EQ(w.PaintBox1->geometry(), QRect(1, 1, 198, 16));
        EXPECT_EQ(w.counter->pos(), QPoint(3, l.counter.Top));
        EXPECT_EQ(w.cancel->geometry().top(), w.counter->geometry().top());
        // QRect::right() is the last pixel inside, left + width - 1. Adding 1 gives the edge that
        // lies 3 pixels from the window's border.
        EXPECT_EQ(w.cancel->geometry().right() + 1, w.width() - 3);
        EXPECT_EQ(w.cancel->text(), "Cancel");
        EXPECT_TRUE(w.Status->isVisible() && w.Panel1->isVisible() && w.counter->isVisible() &&
                    w.cancel->isVisible());
    });
    EXPECT_TRUE(ran);
}

TEST(Layout, OptionsHideControlsAndSizeTheWindow)
{
    StalledListener server;
    struct Case {
        TSkrivoDialogOptions options;
        int width, height;
    };
    // Neither set contains text, so these sizes hold for whatever font is installed. They match
    // the fixed-metrics cases above.
    for (const Case c : {Case{{}, 3, 6}, Case{{StatusBar}, 206, 27}}) {
        SkrivoDialog dialog(nullptr);
        FillMessage(dialog, server.port());
        dialog.Options = c.options;
        ExecuteWith(dialog, [&](Tskdlg& w) {
            EXPECT_EQ(w.size(), QSize(c.width, c.height));
            EXPECT_FALSE(w.Status->isVisible());
            EXPECT_FALSE(w.counter->isVisible());
            EXPECT_FALSE(w.cancel->isVisible());
            EXPECT_EQ(w.Panel1->isVisible(), c.options.Contains(StatusBar));
            if (c.options.Contains(StatusBar)) {
                // Centring gives the same margin as the top: (206 - 200) / 2 = 3.
                EXPECT_EQ(w.Panel1->pos(), QPoint(3, 3));
            }
        });
    }
}

TEST(Layout, PositionCustomAndScreenCentre)
{
    StalledListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    dialog.Position = Custom;
    dialog.WindowLeft = 100;
    dialog.WindowTop = 50;
    // frameGeometry includes the window frame, so WindowLeft and WindowTop place the outer corner,
    // not the client area.
    ExecuteWith(dialog, [&](Tskdlg& w) { EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(100, 50)); });

    // WindowLeft and WindowTop still hold 100 and 50 and must now be ignored.
    dialog.Position = ScreenCenter;
    ExecuteWith(dialog, [&](Tskdlg& w) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint off = w.frameGeometry().center() - area.center();
        // The centre of an even-sized rectangle falls between two pixels and QRect rounds it, so
        // one pixel of difference is allowed on each axis.
        EXPECT_LE(std::abs(off.x()), 1);
        EXPECT_LE(std::abs(off.y()), 1);
    });
}

TEST(Layout, BorderColourAndFontReachTheWindow)
{
    StalledListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    // Colours are stored with red in the low byte: 0x00336699 is red 99, green 66, blue 33, the
    // reverse of the order QColor takes.
    dialog.Color = 0x00336699;
    dialog.StatusBarBackground = 0x00112233;
    TFont font;
    // A negative height gives the size in pixels by its magnitude, so -14 becomes 14.
    font.Height = -14;
    font.Style.Include(fsBold);
    font.Color = 0x000000FF;
    dialog.SetFont(font);
    ExecuteWith(dialog, [&](Tskdlg& w) {
        EXPECT_EQ(w.palette().color(QPalette::Window), QColor(0x99, 0x66, 0x33));
        EXPECT_EQ(w.palette().color(QPalette::WindowText), QColor(0xFF, 0, 0));
        EXPECT_EQ(w.Panel1->palette().color(QPalette::Window), QColor(0x33, 0x22, 0x11));
        EXPECT_EQ(w.font().pixelSize(), 14);
        EXPECT_TRUE(w.font().bold());
        EXPECT_EQ(w.Status->font(), w.font());
        const Qt::WindowFlags f = w.windowFlags();
        // The title bar stays, but without close button, system menu or minimise and maximise
        // buttons.
        EXPECT_TRUE(f & Qt::WindowTitleHint);
        EXPECT_FALSE(f & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(f & Qt::WindowSystemMenuHint);
        EXPECT_FALSE(f & Qt::WindowMinMaxButtonsHint);
        // A dialog border does not resize.
        EXPECT_EQ(w.minimumSize(), w.maximumSize());
    });

    // Each border style with the window type it maps to. Only bsNone drops the frame, and only the
    // two "Size" styles can be resized.
    const struct {
        TFormBorderStyle style;
        Qt::WindowType type;
        bool frameless, sizeable;
    } borders[] = {
        {bsNone, Qt::Dialog, true, false},       {bsSingle, Qt::Window, false, false},
        {bsSizeable, Qt::Window, false, true},   {bsDialog, Qt::Dialog, false, false},
        {bsToolWindow, Qt::Tool, false, false},  {bsSizeToolWin, Qt::Tool, false, true},
    };
    for (const auto& b : borders) {
        SCOPED_TRACE(static_cast<int>(b.style));
        dialog.Border = b.style;
        ExecuteWith(dialog, [&](Tskdlg& w) {
            EXPECT_EQ(w.windowType(), b.type);
            EXPECT_EQ(bool(w.windowFlags() & Qt::FramelessWindowHint), b.frameless);
            // A fixed window has equal minimum and maximum sizes, so a difference between them
            // means it can be resized.
            EXPECT_EQ(w.minimumSize() != w.maximumSize(), b.sizeable);
        });
    }
}
