// Main for the tests that need a real X server: starts Xvfb on a display
// number it picks itself, runs the tests on Qt's xcb platform there, and
// stops it by its PID.
#include "child_process.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    // -displayfd writes the display number once the server accepts clients.
    Child xvfb({"/bin/sh", "-c", "exec /usr/bin/Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>" +
                                     dir.File("display")});
    std::string display;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && xvfb.Running()) {
        display = ReadWholeFile(dir.File("display"));
        if (!display.empty() && display.back() == '\n')
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (display.empty() || display.back() != '\n') {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    display.pop_back();
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The window needs no session bus: none for the accessibility bridge.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0", 1);
    int status;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    xvfb.Stop();
    return status;
}
