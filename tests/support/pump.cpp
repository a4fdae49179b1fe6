/*
 * Turns the Qt event loop until a condition holds or a steady-clock deadline passes; a plain wait
 * is the same loop with a condition that never holds.
 */
#include "pump.h"

#include <QCoreApplication>
#include <QEventLoop>

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The condition gets one last check, as it may have come true just as time ran out.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::processEvents();
    }
    return true;
}

void PumpFor(std::chrono::milliseconds duration)
{
    PumpUntil([] { return false; }, duration);
}
