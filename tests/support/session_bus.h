// A private session bus for a test: dbus-daemon on a socket in a folder of
// the test's, where anyone may own any name; with `services`, it starts the
// services of the session's data folders as a desktop's bus does. Stopped by
// its PID.
#pragma once

#include "child_process.h"

#include <memory>
#include <string>

class TestSessionBus {
public:
    TestSessionBus(const std::string& folder, bool services);
    ~TestSessionBus();
    TestSessionBus(const TestSessionBus&) = delete;
    TestSessionBus& operator=(const TestSessionBus&) = delete;

    // The address of the bus in `folder`, known before it starts.
    static std::string AddressIn(const std::string& folder) { return "unix:path=" + folder + "/bus"; }
    const std::string& Address() const { return address_; }
    // Ends the daemon before the test does.
    void Stop();

private:
    std::string address_;
    std::unique_ptr<Child> daemon_;
};
