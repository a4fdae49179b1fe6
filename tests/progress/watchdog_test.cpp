// The watchdog: ten ticks of the window's own timer without any info event
// cancel the send. The tests shorten the timer's period (it is the window's
// public component) instead of waiting ten minutes.
#include "progress_fixture.h"
#include "pump.h"

#include <gtest/gtest.h>

namespace {

constexpr int kTickMs = 20;

// Shortens the watchdog and counts its ticks, each after the window's own
// handler has run.
void Shorten(Tskdlg& w, int& ticks)
{
    QObject::connect(w.Timer, &QTimer::timeout, &w, [&ticks] { ++ticks; });
    w.Timer->setInterval(kTickMs);
}

} // namespace

TEST(Watchdog, TenSilentTicksCancelTheSend)
{
    StalledListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    int infos = 0;
    dialog.OnSkrivoInfo = [&](TObject*, SkrivoInfo, const std::string&) { ++infos; };
    int ticks = 0;
    int result = -1;
    const bool accepted = ExecuteWith(dialog, [&](Tskdlg& w) {
        QObject::connect(&w, &QDialog::finished, [&](int r) { result = r; });
        Shorten(w, ticks);
        EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, std::chrono::seconds(5)));
        EXPECT_EQ(w.Skrivo->SocketHandle, winsock::INVALID_SOCKET) << "the send was cancelled";
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(infos, 0);
    EXPECT_EQ(ticks, 10);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TimeOutTicks, 0);
}

TEST(Watchdog, OneInfoEventInTheFirstPeriodDisablesIt)
{
    // Accepts the connection and never greets: one skServerConnected, then
    // silence.
    LoopbackListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    std::vector<SkrivoInfo> infos;
    dialog.OnSkrivoInfo = [&](TObject*, SkrivoInfo info, const std::string&) { infos.push_back(info); };
    int ticks = 0;
    const bool accepted = ExecuteWith(dialog, [&](Tskdlg& w) {
        // Shortened only once the event has come, so that a slow connect
        // cannot let the watchdog win; a timer still running would restart.
        ASSERT_TRUE(PumpUntil([&] { return !infos.empty(); }));
        Shorten(w, ticks);
        PumpFor(std::chrono::milliseconds(20 * kTickMs));
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.Timer->isActive());
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(infos, std::vector<SkrivoInfo>{skServerConnected});
    EXPECT_EQ(ticks, 0);
}

TEST(Watchdog, TicksAreSharedBetweenWindows)
{
    StalledListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    int first = 0;
    ExecuteWith(dialog, [&](Tskdlg& w) {
        Shorten(w, first);
        ASSERT_TRUE(PumpUntil([&] { return first == 4; }, std::chrono::seconds(5)));
    });
    EXPECT_EQ(TimeOutTicks, 4) << "a cancelled window leaves its ticks";

    int second = 0;
    const bool accepted = ExecuteWith(dialog, [&](Tskdlg& w) {
        Shorten(w, second);
        EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, std::chrono::seconds(5)));
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(second, 6);
    EXPECT_EQ(TimeOutTicks, 0);

    // A new dialog starts the count afresh.
    TimeOutTicks = 7;
    SkrivoDialog other(nullptr);
    EXPECT_EQ(TimeOutTicks, 0);
}
