#include "app/startup.h"

#include "app/automation_server.h"
#include "app/display.h"
#include "app/main.h"
#include "app/registration.h"
#include "app/start_mode.h"
#include "app/usage.h"

#include <QApplication>
#include <QDBusConnection>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// A process started for a client that never calls gives up after this.
constexpr std::chrono::minutes kUnboundLimit{10};

// Registration failures are silent, as on the platform this comes from;
// only a path the service file cannot carry is told, since the file then
// keeps naming wherever the program was before.
void RegistryStep(StartMode mode)
{
    std::optional<std::string> folder = ServiceFolder();
    if (!folder)
        return;
    if (mode == StartMode::Unregister) {
        UnregisterServer(*folder);
        return;
    }
    const std::string program = ProgramPath();
    if (!ExecLine(program)) {
        std::fprintf(stderr,
                     "skrivo: not registered: a D-Bus service file cannot name the program's path %s "
                     "(not valid UTF-8); the registration is left as it was\n",
                     PrintablePath(program).c_str());
        return;
    }
    RegisterServer(*folder, program);
}

QDBusConnection BusFor(StartMode mode)
{
    // Started by the bus: answer on the bus that started us.
    if (mode == StartMode::Automation && !qEnvironmentVariableIsEmpty("DBUS_STARTER_ADDRESS"))
        return QDBusConnection::connectToBus(QDBusConnection::ActivationBus, QStringLiteral("skrivo"));
    return QDBusConnection::sessionBus();
}

} // namespace

int RunSkrivo(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    switch (ParseInfoSwitch(args)) {
    case InfoSwitch::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case InfoSwitch::Version:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case InfoSwitch::None:
        break;
    }
    const StartMode mode = ParseStartMode(args);
    RegistryStep(mode);
    if (mode == StartMode::Register || mode == StartMode::Unregister)
        return 0;

    DisplayChoice display;
    display.Prepare();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Skrivo OLE"));
    QGuiApplication::setDesktopFileName(QStringLiteral("skrivo"));
    // Compose and progress windows come and go; only the two endings below
    // end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const bool automation = mode == StartMode::Automation;
    const bool noDisplay = display.NoDisplay();
    if (!automation && noDisplay) {
        std::fputs("skrivo: no display available (set DISPLAY or WAYLAND_DISPLAY); "
                   "clients on D-Bus start it with -Embedding\n",
                   stderr);
        return 1;
    }

    TprogForm progForm;
    QDBusConnection bus = BusFor(mode);
    std::unique_ptr<AutomationServer> server;
    if (bus.isConnected()) {
        AutomationServer::Settings settings;
        settings.windowsAvailable = !noDisplay;
        if (automation)
            settings.unboundLimit = kUnboundLimit;
        server = std::make_unique<AutomationServer>(bus, progForm.Skrivo1, settings);
        bool nameOwned = false;
        if (!server->Start(nameOwned) || !nameOwned) {
            server.reset();
        } else if (automation) {
            server->onFinished = [] { QCoreApplication::quit(); };
        }
    }
    if (automation && !server) {
        std::fputs("skrivo: cannot serve SkrivOLE.SendMsg on the session bus\n", stderr);
        return 1;
    }
    if (!automation)
        progForm.show();
    return app.exec();
}
