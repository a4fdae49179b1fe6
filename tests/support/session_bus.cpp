/*
 * Writes a dbus-daemon configuration into the given folder, starts the daemon on it and waits for
 * the listening socket, so that a caller can connect as soon as construction is over. A daemon
 * that ends early or is not up within 20 seconds makes the constructor throw with the daemon's
 * error output. Stopping goes through the child object, from the destructor or earlier on request.
 */
#include "session_bus.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

TestSessionBus::TestSessionBus(const std::string& folder, bool services)
{
    const std::string socket = folder + "/bus";
    const std::string config = folder + "/bus.conf";
    address_ = AddressIn(folder);
    WriteWholeFile(config, "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>" + address_ + "</listen>\n" +
                               (services ? "  <standard_session_servicedirs/>\n" : "") +
                               "  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n");
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The socket's path is the sign of readiness, so the folder must not already hold a file named
    // bus.
    while (!std::filesystem::exists(socket)) {
        if (!daemon_->Running() || std::chrono::steady_clock::now() >= deadline) {
            ChildResult r = daemon_->Wait(std::chrono::seconds(1));
            throw std::runtime_error("dbus-daemon did not start: " + r.err);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TestSessionBus::~TestSessionBus()
{
    Stop();
}

void TestSessionBus::Stop()
{
    daemon_->Stop();
}
