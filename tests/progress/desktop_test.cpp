// The progress window on a desktop: a private X server with a window
// manager (openbox) that frames the window, draws a close box and can be
// asked to close it, and a client that destroys the window from outside.
#include "child_process.h"
#include "progress_fixture.h"
#include "progress/native_window.h"
#include "pump.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

namespace {

std::string WindowId(Tskdlg& w)
{
    return std::to_string(w.winId());
}

// Runs xdotool (or another X client) to its end while the window's loop runs.
void RunX(const std::vector<std::string>& argv)
{
    Child child(argv);
    ASSERT_TRUE(PumpUntil([&] { return !child.Running(); }, std::chrono::seconds(30))) << argv[1];
    const ChildResult r = child.Wait(std::chrono::seconds(1));
    EXPECT_EQ(r.exitCode, 0) << argv[1] << ": " << r.err;
}

// The window manager has framed the window (as the X server says: Qt's
// frame geometry may lag) and the window is shown.
bool Framed(Tskdlg& w)
{
    return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed() && OuterFrame(w).has_value();
}

// True once the peer has seen the connection end (bounded wait).
bool PeerSeesTheEnd(int fd)
{
    return PumpUntil([fd] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char c;
        return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    });
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through on_display.sh";
        FillMessage(dialog, server.port());
    }

    // A server that accepts and never answers: the send waits for ever.
    LoopbackListener server;
    SkrivoDialog dialog{nullptr};
};

} // namespace

TEST_F(DesktopTest, TheWindowManagersCloseCancelsTheSendAndEscapeDoesNot)
{
    dialog.Options.Exclude(CancelButton);
    std::vector<int> results;
    int escapes = 0;
    Fd peer;
    const bool accepted = ExecuteWith(dialog, [&](Tskdlg& w) {
        QObject::connect(&w, &QDialog::finished, [&](int r) { results.push_back(r); });
        ASSERT_TRUE(PumpUntil([&] { return Framed(w); }, std::chrono::seconds(30)));
        peer.reset(server.accept());
        ASSERT_TRUE(peer.valid());
        RunX({"/usr/bin/xdotool", "windowactivate", "--sync", WindowId(w)});
        ASSERT_TRUE(PumpUntil([&] { return w.isActiveWindow(); }));

        struct EscapeCounter : QObject {
            int& n;
            explicit EscapeCounter(int& count) : n(count) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
                    ++n;
                return false;
            }
        } counter(escapes);
        w.installEventFilter(&counter);
        RunX({"/usr/bin/xdotool", "key", "--window", WindowId(w), "Escape"});
        EXPECT_TRUE(PumpUntil([&] { return escapes > 0; }, std::chrono::seconds(30))) << "Escape never came";
        w.removeEventFilter(&counter);
        EXPECT_TRUE(w.isVisible()) << "Escape closed the window";
        EXPECT_TRUE(results.empty());

        // Openbox closes the active window on Alt+F4, as from its close box.
        RunX({"/usr/bin/xdotool", "key", "alt+F4"});
        EXPECT_TRUE(PumpUntil([&] { return !results.empty(); }, std::chrono::seconds(30))) << "the close request did nothing";
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(results, std::vector<int>{2}) << "closed once, as by the cancel button";
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(PeerSeesTheEnd(peer.get())) << "the send still runs";
}

TEST_F(DesktopTest, AWindowDestroyedFromOutsideCancelsTheSend)
{
    std::vector<int> results;
    Fd peer;
    const bool accepted = ExecuteWith(dialog, [&](Tskdlg& w) {
        QObject::connect(&w, &QDialog::finished, [&](int r) { results.push_back(r); });
        ASSERT_TRUE(PumpUntil([&] { return Framed(w); }, std::chrono::seconds(30)));
        peer.reset(server.accept());
        ASSERT_TRUE(peer.valid());
        RunX({"/usr/bin/xdotool", "windowclose", WindowId(w)});
        EXPECT_TRUE(PumpUntil([&] { return !results.empty(); })) << "the window's end went unnoticed";
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(results, std::vector<int>{2});
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(PeerSeesTheEnd(peer.get())) << "the send still runs";
}

TEST_F(DesktopTest, TheOuterFrameIsPlacedOnceTheWindowManagerHasFramedIt)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        TSkrivoDialogPos position;
        const char* name;
    } cases[] = {{ScreenCenter, "centred"}, {Custom, "at 100, 50"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.Position = c.position;
        dialog.WindowLeft = 100;
        dialog.WindowTop = 50;
        ExecuteWith(dialog, [&](Tskdlg& w) {
            ASSERT_TRUE(PumpUntil([&] { return Framed(w); }, std::chrono::seconds(30)));
            const auto want = [&](const QSize& outer) {
                return c.position == Custom ? QPoint(100, 50)
                                            : QPoint(area.left() + (area.width() - outer.width()) / 2,
                                                     area.top() + (area.height() - outer.height()) / 2);
            };
            QRect outer;
            EXPECT_TRUE(PumpUntil([&] {
                outer = OuterFrame(w).value_or(QRect());
                return outer.topLeft() == want(outer.size());
            })) << "outer frame at " << outer.x() << ", " << outer.y() << " size " << outer.width() << " x "
                << outer.height() << "; want " << want(outer.size()).x() << ", " << want(outer.size()).y();
        });
    }
}

TEST_F(DesktopTest, TheTitleIsTheCaptionAndAnEmptyCaptionAnEmptyTitle)
{
    QCoreApplication::setApplicationName("Skrivo OLE");
    for (const char* caption : {"", "Sending message"}) {
        SCOPED_TRACE(caption);
        dialog.Caption = caption;
        ExecuteWith(dialog, [&](Tskdlg& w) {
            ASSERT_TRUE(PumpUntil([&] { return Framed(w); }, std::chrono::seconds(30)));
            for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
                const ChildResult r = RunProgram({"/usr/bin/xprop", "-id", WindowId(w), property});
                // xprop shows an empty text as nothing at all.
                const std::string shown = *caption ? std::string(" \"") + caption + "\"" : " ";
                EXPECT_EQ(r.out.substr(r.out.find('=') + 1), shown + "\n") << r.out;
            }
        });
    }
}
