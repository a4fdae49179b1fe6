/*
 * Brings up a private D-Bus session bus with GNOME Keyring's daemon on it, and takes both down
 * again. The constructor makes the folders, then sets the environment, then starts the bus and the
 * daemon, since a child inherits the variables as they stand when it starts. It returns once
 * org.freedesktop.secrets has an owner on the bus, so a test can ask for secrets at once;
 * otherwise it throws with the daemon's error output.
 */
#include "secret_service.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// gdbus prints the reply as (true,) or (false,). A failed call counts as no owner, so WaitFor
// simply asks again.
bool NameHasOwner(const std::string& name)
{
    ChildResult r = RunProgram({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                "--object-path", "/org/freedesktop/DBus", "--method",
                                "org.freedesktop.DBus.NameHasOwner", name},
                               {}, std::chrono::seconds(10));
    return r.exitCode == 0 && r.out.find("true") != std::string::npos;
}

template <class Ready>
void WaitFor(Child& child, const char* what, Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        // A daemon that has ended is given up at once, not after the full 20 seconds.
        if (!child.Running() || std::chrono::steady_clock::now() >= deadline) {
            ChildResult r = child.Wait(std::chrono::seconds(1));
            throw std::runtime_error(std::string(what) + " did not start: " + r.err);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

TestSecretService::TestSecretService()
{
    for (const char* sub : {"home", "data", "config", "runtime"}) {
        fs::create_directories(dir_.File(sub));
        chmod(dir_.File(sub).c_str(), 0700);
    }
    address_ = TestSessionBus::AddressIn(dir_.path());
    env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_));
    env_.push_back(std::make_unique<ScopedEnv>("HOME", dir_.File("home")));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", dir_.File("data")));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir_.File("config")));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir_.File("runtime")));
    env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));

    bus_ = std::make_unique<TestSessionBus>(dir_.path(), false);
    // --unlock reads the password of the login keyring from standard input,
    // creating the keyring when there is none.
    keyring_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        "test keyring password");
    WaitFor(*keyring_, "gnome-keyring-daemon", [] { return NameHasOwner("org.freedesktop.secrets"); });
}

TestSecretService::~TestSecretService()
{
    // The daemon is a client of the bus, so it goes first.
    keyring_->Stop();
    bus_->Stop();
}
