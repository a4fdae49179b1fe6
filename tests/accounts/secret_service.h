// A real Secret Service for a test: its own dbus-daemon, and GNOME Keyring's
// daemon on it, unlocked with a test password, keeping its keyrings in a
// folder of the test's own. Both stopped by their PIDs.
#pragma once

#include "child_process.h"
#include "scoped_env.h"
#include "session_bus.h"

#include <memory>
#include <string>
#include <vector>

class TestSecretService {
public:
    TestSecretService();
    ~TestSecretService();
    TestSecretService(const TestSecretService&) = delete;
    TestSecretService& operator=(const TestSecretService&) = delete;

    const std::string& Address() const { return address_; }
    // Where the keyrings are written.
    std::string KeyringFolder() const { return dir_.File("data/keyrings"); }

private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<TestSessionBus> bus_;
    std::unique_ptr<Child> keyring_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};
