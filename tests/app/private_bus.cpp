/*
 * Gives a test a session bus of its own and keeps track of the skrivo processes which that bus
 * starts. The constructor prepares folders and environment first and starts the daemon last, so
 * that the daemon and its children inherit them. Processes are found by scanning /proc for the
 * program's path and the bus address, and both the bounded wait and the clean-up in the destructor
 * rest on that scan. The free functions at the end wait for a child while Qt events are served and
 * read the JSON lines it printed.
 */
#include "private_bus.h"

#include "pump.h"

#include <QJsonDocument>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef SKRIVO_PROGRAM
#error "SKRIVO_PROGRAM must name the skrivo program"
#endif
#ifndef CLIENT_SCRIPT
#error "CLIENT_SCRIPT must name client.py"
#endif

namespace fs = std::filesystem;

namespace {

// The bus hands the programs it starts its own address; the process ends up
// a child of init, so the address is what tells them apart.
bool StartedBy(pid_t pid, const std::string& address)
{
    // The file holds NAME=value entries separated by NUL bytes, so it is searched as one string.
    const std::string environ = ReadWholeFile("/proc/" + std::to_string(pid) + "/environ");
    const std::string wanted = "DBUS_STARTER_ADDRESS=" + address;
    std::size_t at = environ.find(wanted);
    // The match must begin an entry and the address must end there too. Otherwise a bus at /tmp/a
    // would also claim the processes of a bus at /tmp/ab.
    return at != std::string::npos && (at == 0 || environ[at - 1] == '\0') &&
           (at + wanted.size() == environ.size() || environ[at + wanted.size()] == '\0' ||
            environ[at + wanted.size()] == ',');  // ",guid=..." follows
}

bool Ended(pid_t pid)
{
    // The second field is the command name in parentheses, which may itself hold blanks and
    // parentheses. The last ')' is the one that closes it, and the state letter follows after one
    // blank: in "12 (a) b) Z 1" that letter is Z.
    std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    // Text too short to hold a state counts as ended, as does a zombie, which has exited and only
    // waits to be reaped.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

} // namespace

std::string SkrivoProgram()
{
    return SKRIVO_PROGRAM;
}

std::string ClientScript()
{
    return CLIENT_SCRIPT;
}

PrivateBus::PrivateBus(bool offscreen)
{
    fs::create_directories(dir_.File("data"));
    fs::create_directories(dir_.File("system-data"));
    fs::create_directories(dir_.File("runtime"));
    // The XDG rules want the runtime folder open to its owner alone.
    chmod(dir_.File("runtime").c_str(), 0700);
    // The bus, the programs it starts and the clients all see these.
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", DataHome()));
    // An empty folder, so that services installed on the machine are not found.
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_DIRS", dir_.File("system-data")));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir_.File("runtime")));
    // The address follows from the folder, so it can be set before the daemon runs.
    env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", TestSessionBus::AddressIn(dir_.path())));
    env_.push_back(std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", offscreen ? std::optional<std::string>("offscreen") : std::nullopt));
    env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));
    env_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt));
    // A sanitizer report of a program the bus starts lands in a file here.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        // Options already set are kept and a colon joins the new one: "a=1" becomes
        // "a=1:log_path=<folder>/sanitizer". The sanitizer adds the PID to that name, which is why
        // SanitizerReports looks for a prefix.
        std::string options = std::getenv(name) ? std::string(std::getenv(name)) + ":" : std::string();
        options += "log_path=" + dir_.File("sanitizer");
        env_.push_back(std::make_unique<ScopedEnv>(name, options));
    }

    // Must come after all the settings above, because a process gets its environment when it
    // starts.
    daemon_ = std::make_unique<TestSessionBus>(dir_.path(), true);
    address_ = daemon_->Address();
}

PrivateBus::~PrivateBus()
{
    // Asks first, allows five seconds, then kills what is left. The daemon goes after its
    // programs, and the folder, declared first among the members, is removed last.
    for (pid_t pid : SkrivoProcesses())
        kill(pid, SIGTERM);
    WaitUntilNoSkrivo(std::chrono::seconds(5));
    for (pid_t pid : SkrivoProcesses())
        kill(pid, SIGKILL);
    daemon_->Stop();
}

void PrivateBus::StopDaemon()
{
    daemon_->Stop();
}

QDBusConnection PrivateBus::Connect(const QString& name) const
{
    // Qt keeps the connection under this name until disconnectFromBus is called with it.
    return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
}

std::vector<pid_t> PrivateBus::SkrivoProcesses() const
{
    std::vector<pid_t> found;
    // The exe link in /proc shows a path with links resolved, so the program's own path has to be
    // resolved as well before the two are compared.
    const std::string program = fs::weakly_canonical(SkrivoProgram()).string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only folders whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        std::error_code e2;
        // The link cannot be read when the process has just gone or belongs to another user. The
        // path is then empty and matches nothing.
        if (fs::read_symlink(entry.path() / "exe", e2).string() != program)
            continue;
        if (StartedBy(pid, address_) && !Ended(pid))
            found.push_back(pid);
    }
    return found;
}

bool PrivateBus::WaitUntilNoSkrivo(std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks before it checks the time, so that even a timeout of zero gets one look.
    while (!SkrivoProcesses().empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string PrivateBus::SanitizerReports() const
{
    std::string reports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.path(), ec))
        if (entry.path().filename().string().rfind("sanitizer", 0) == 0)
            reports += ReadWholeFile(entry.path().string());
    return reports;
}

ChildResult WaitPumping(Child& child, std::chrono::milliseconds timeout)
{
    // A plain blocking wait would keep this process from handling its own Qt events while the
    // child runs. Whether the child ended or the time ran out, the Wait that follows adds at most
    // a millisecond.
    PumpUntil([&] { return !child.Running(); }, timeout);
    return child.Wait(std::chrono::milliseconds(1));
}

std::vector<QJsonObject> JsonLines(const std::string& out)
{
    std::vector<QJsonObject> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return lines;
}

QJsonObject Outcome(const std::vector<QJsonObject>& lines, const QString& call)
{
    // The first match wins. In an empty result "ok" reads as false and "error" as an empty text,
    // so a call that was never reported fails a check for success.
    for (const QJsonObject& o : lines)
        if (o["call"].toString() == call)
            return o;
    return {};
}
