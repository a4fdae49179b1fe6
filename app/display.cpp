/*
 * Gives Qt a list of platforms to try through QT_QPA_PLATFORM, then compares the one that loaded
 * with the list's last entry.
 */
#include "app/display.h"

#include <QGuiApplication>
#include <QtGlobal>

void DisplayChoice::Prepare()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;  // the user's choice stands, offscreen included
    QByteArray platforms;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        platforms += "wayland;";
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms += "xcb;";
    // With both display variables set the list reads "wayland;xcb;offscreen".
    platforms += "offscreen";
    qputenv("QT_QPA_PLATFORM", platforms);
    chosenHere_ = true;
}

bool DisplayChoice::NoDisplay() const
{
    // An offscreen platform the user asked for does not count as a missing display.
    return chosenHere_ && QGuiApplication::platformName() == QLatin1String("offscreen");
}
