// A private session bus for one test: its own dbus-daemon, with a service
// folder under the test's own XDG_DATA_HOME and the offscreen platform in
// its environment, so that what it starts never meets the user's bus,
// registration or display. Stopped by its PID, with every skrivo process it
// started.
#pragma once

#include "child_process.h"
#include "scoped_env.h"
#include "session_bus.h"

#include <QDBusConnection>
#include <QJsonObject>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class PrivateBus {
public:
    // `offscreen` false: the bus gives its programs no platform and no
    // display, as on a headless machine.
    explicit PrivateBus(bool offscreen = true);
    ~PrivateBus();

    const std::string& address() const { return address_; }
    std::string DataHome() const { return dir_.File("data"); }
    std::string ServiceFile() const { return DataHome() + "/dbus-1/services/SkrivOLE.SendMsg.service"; }
    // A connection of the test process; the name tells connections apart.
    QDBusConnection Connect(const QString& name) const;

    // skrivo processes started by this bus that still run.
    std::vector<pid_t> SkrivoProcesses() const;
    // Waits (bounded) until none runs; true when none does.
    bool WaitUntilNoSkrivo(std::chrono::milliseconds timeout) const;
    // Ends the daemon (by its PID) before the test does.
    void StopDaemon();
    // Sanitizer reports that processes started by the bus wrote.
    std::string SanitizerReports() const;

private:
    TempDir dir_;
    std::unique_ptr<TestSessionBus> daemon_;
    std::string address_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Runs a child while the Qt event loop goes on, bounded by `timeout`.
ChildResult WaitPumping(Child& child, std::chrono::milliseconds timeout);

// The JSON lines that client.py printed.
std::vector<QJsonObject> JsonLines(const std::string& out);
// The line for `call`, empty when there is none.
QJsonObject Outcome(const std::vector<QJsonObject>& lines, const QString& call);

// Paths of the program and the client.
std::string SkrivoProgram();
std::string ClientScript();
