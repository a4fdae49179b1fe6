/*
 * Sets up and runs a real smtpd for a test. The constructor prepares folders, key, login table and
 * configuration inside dir_, starts smtpd through unshare and a shell, and returns once the port
 * accepts connections. Messages then land in a maildir, which Delivered reads and WaitForDelivered
 * polls. Stop lists the processes below the child before ending it, so that leftovers can be
 * killed, and keeps the log for later calls. OpenSmtpdUnavailable checks the needs beforehand, so
 * a test can skip instead of meeting an exception.
 */
#include "opensmtpd.h"

#include "loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* kSmtpd = "/usr/sbin/smtpd";
const char* kSmtpctl = "/usr/sbin/smtpctl";
constexpr std::chrono::milliseconds kPollStep(20);

// Binds the compiled-in queue and socket folders to the test's own, then
// becomes smtpd in the foreground (same PID, so it is stopped by that PID).
const char* kInNamespace =
    "mount --bind \"$1\" /var/spool && mount --bind \"$2\" /run && exec \"$3\" -d -f \"$4\"";

// Probes with a real connection that is closed at once, so smtpd sees a client that says nothing.
bool Accepts(std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

struct Process {
    pid_t pid;
    std::string started;  // start time, so that a reused PID is not hit
};

// Field `n` (1-based, n > 2) of /proc/PID/stat; empty when it is gone.
std::string StatField(pid_t pid, int n)
{
    std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    // Skips the parenthesis and the space, which makes the first word field 3. For "42 (a b) S 7"
    // and n = 4 the loop reads S, then 7, the parent's PID.
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= n && in >> field; ++i) {
    }
    return field;
}

bool Alive(const Process& p)
{
    // A zombie counts as ended: it only waits for its parent to collect it, and a signal would
    // change nothing.
    return StatField(p.pid, 22) == p.started && StatField(p.pid, 3) != "Z";
}

// Every process below `root`, found through /proc.
std::vector<Process> Descendants(pid_t root)
{
    // One pass over /proc collects the pairs; the tree is then walked in this list, without
    // reading the folder again for each level.
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            // Names that are not numbers, such as "self", give 0 and are skipped.
            pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid > 0)
                all.emplace_back(pid, static_cast<pid_t>(std::atoi(StatField(pid, 4).c_str())));
        }
        closedir(d);
    }
    std::vector<Process> out;
    // Parents still to be searched. With root 10 and the pairs (11, 10) and (12, 11), 11 is found
    // first and pushed, then 12 through it. The root itself is not in the result.
    std::vector<pid_t> parents = {root};
    while (!parents.empty()) {
        pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& [pid, ppid] : all)
            if (ppid == parent) {
                out.push_back({pid, StatField(pid, 22)});
                parents.push_back(pid);
            }
    }
    return out;
}

// The password goes in by standard input, which keeps it out of the process list. The first line
// of the output is the hash.
std::string Hash(const std::string& password)
{
    ChildResult r = RunProgram({kSmtpctl, "encrypt"}, password + "\n", std::chrono::seconds(20));
    std::string hash = r.out.substr(0, r.out.find('\n'));
    if (r.exitCode != 0 || hash.empty())
        throw std::runtime_error("smtpctl encrypt failed: " + r.err);
    return hash;
}

void MakeFolder(const std::string& path, mode_t mode, uid_t owner = 0)
{
    fs::create_directories(path);
    // The mode is set explicitly because create_directories is subject to the umask. Changing the
    // owner needs root.
    if (chmod(path.c_str(), mode) != 0 || chown(path.c_str(), owner, 0) != 0)
        throw std::runtime_error("cannot prepare " + path);
}

} // namespace

OpenSmtpd::OpenSmtpd(const TestCertificates& certs, const std::string& listen,
                     const std::map<std::string, std::string>& logins)
{
    // The version is searched for in both streams, so it does not matter which one the usage text
    // goes to.
    ChildResult version = RunProgram({kSmtpd, "-h"}, {}, std::chrono::seconds(10));
    if ((version.out + version.err).find("OpenSMTPD 6.") != std::string::npos)
        throw std::runtime_error("OpenSMTPD 6 cannot serve TLS with OpenSSL 3 (its keys fail in the "
                                 "handshake); scripts/install-deps.sh installs 7 from bookworm-backports");
    // Deliveries run as an unprivileged user, who must reach the maildir.
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        throw std::runtime_error("no user nobody to deliver as");
    // mkdtemp leaves the folder at 0700. 0711 lets the delivery user pass through to the maildir
    // without being able to list the folder.
    MakeFolder(dir_.path(), 0711);
    MakeFolder(dir_.File("spool"), 0755);
    MakeFolder(dir_.File("run"), 0755);
    MakeFolder(dir_.File("mail"), 0700, nobody->pw_uid);
    // smtpd refuses a key that others may read.
    WritePrivateFile(dir_.File("test.key"), ReadWholeFile(certs.Key("valid")));

    {
        // The inner block closes this listener before smtpd starts; otherwise smtpd could not bind
        // the port.
        LoopbackListener free;
        port_ = free.port();
    }
    std::string conf = "pki test cert \"" + certs.Cert("valid") + "\"\npki test key \"" + dir_.File("test.key") +
                       "\"\n";
    if (!logins.empty()) {
        std::string table;
        for (const auto& [user, password] : logins)
            table += user + " " + Hash(password) + "\n";
        WritePrivateFile(dir_.File("logins"), table);
        conf += "table logins file:" + dir_.File("logins") + "\n";
    }
    conf += "listen on 127.0.0.1 port " + std::to_string(port_) + " " + listen + "\n" +
            "action \"keep\" maildir \"" + dir_.File("mail") + "\" virtual { \"@\" = \"nobody\" }\n" +
            "match from any for any action \"keep\"\n";
    WriteWholeFile(dir_.File("smtpd.conf"), conf);

    // The "sh" after the script becomes $0, so the folders, the program and the configuration are
    // $1 to $4. Private propagation keeps the bind mounts from showing outside the namespace.
    child_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation",
                                                              "private", "/bin/sh", "-c", kInNamespace, "sh",
                                                              dir_.File("spool"), dir_.File("run"), kSmtpd,
                                                              dir_.File("smtpd.conf")});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Accepts(port_)) {
        // A child that has already ended, for instance over a configuration error, fails at once
        // instead of after 20 seconds.
        if (!child_->Running() || std::chrono::steady_clock::now() >= deadline) {
            // The destructor does not run when a constructor throws, so the processes below the
            // child are ended here.
            std::string log = Stop();
            throw std::runtime_error("smtpd did not start:\n" + log + "\nconfiguration:\n" + conf);
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

// Runs before the members are destroyed, so smtpd is stopped before dir_ deletes the folders it
// uses.
OpenSmtpd::~OpenSmtpd() { Stop(); }

std::string OpenSmtpd::Stop()
{
    // Already stopped, or never started: a repeated call returns the saved log.
    if (!child_)
        return log_;
    // smtpd ends its own processes on SIGTERM; any left after that is killed.
    std::vector<Process> below = Descendants(child_->pid());
    // The list above has to be made first: once the main process has gone, its children get
    // another parent and can no longer be found through it.
    child_->Stop(std::chrono::seconds(5));
    // The child has been reaped, so this returns at once and serves to read the log. It must
    // precede the reset, which deletes the log's folder.
    log_ = child_->Wait(std::chrono::seconds(1)).err;
    child_.reset();
    for (const Process& p : below)
        if (Alive(p))
            kill(p.pid, SIGKILL);
    // SIGKILL takes effect asynchronously, so wait, within a limit, until the processes are really
    // gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::any_of(below.begin(), below.end(), Alive) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPollStep);
    return log_;
}

std::vector<std::string> OpenSmtpd::Delivered() const
{
    std::vector<std::string> names;
    std::error_code ec;
    // A maildir's "new" holds finished messages. Before the first delivery it may not exist; the
    // error code then leaves the list empty.
    for (const auto& e : fs::directory_iterator(dir_.File("mail/new"), ec))
        names.push_back(e.path().string());
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& n : names)
        out.push_back(ReadWholeFile(n));
    return out;
}

// Running out of time is no error: the result is then shorter than `count`, so the caller has to
// check its size. It may also be longer.
std::vector<std::string> OpenSmtpd::WaitForDelivered(std::size_t count, int seconds) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> got = Delivered();
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollStep);
        got = Delivered();
    }
    return got;
}

std::string OpenSmtpdUnavailable()
{
    ChildResult version = RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${Version}", "opensmtpd"});
    // Compares the first character of the package version: "7.4" passes, "6.8" does not.
    if (version.exitCode != 0 || version.out.empty() || version.out[0] < '7' || version.out[0] > '9')
        return "OpenSMTPD 7 is not installed (scripts/install-deps.sh installs it from bookworm-backports)";
    if (geteuid() != 0)
        return "OpenSMTPD runs only as root";
    // Tries the constructor's unshare options on a harmless command, since even root may be
    // refused a namespace, as in some containers.
    ChildResult ns = RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"});
    if (ns.exitCode != 0)
        return "no private mount namespace here: " + ns.err;
    return {};
}
