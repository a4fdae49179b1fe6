/*
 * Runs a program through fork and execv with its standard streams tied to files in a temporary
 * folder, then polls waitpid until it ends or a deadline passes. Because the streams are files and
 * not pipes, the child cannot stall on a full pipe while the test is busy elsewhere. Wait, Stop,
 * Running and the destructor all go through Reap, which stores the exit status for later calls.
 * Output is read back by Wait, which must happen before the Child is destroyed, since that deletes
 * the folder.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(10);

} // namespace

// A file that cannot be opened gives an empty string, not an error.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

void WritePrivateFile(const std::string& path, const std::string& data, unsigned mode)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, data);
    chmod(path.c_str(), mode);
}

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/skrivo-cli-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Child::Child(const std::vector<std::string>& argv, const std::string& input)
{
    char tmpl[] = "/tmp/skrivo-child-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("cannot make a temporary folder");
    dir_ = tmpl;
    // Written before the fork, so the child finds its whole input there and then reaches end of
    // file.
    WriteWholeFile(dir_ + "/in", input);

    // Built before the fork, so that the child needs no allocation between fork and execv. The
    // pointers refer to the strings in argv, which outlive the call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string in = dir_ + "/in", out = dir_ + "/out", err = dir_ + "/err";

    // Taken before the fork for the child to compare: had the parent died before prctl took
    // effect, no signal would come, but getppid() would differ.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Goes with the test even when the test is killed, so that no
        // server or bus outlives it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(126);
        int i = open(in.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
}

Child::~Child()
{
    // A reaped PID may already belong to another process, so it must not be signalled.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool Child::Reap(bool block)
{
    if (reaped_)
        return true;
    pid_t r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (r == pid_)
        reaped_ = true;
    return reaped_;
}

bool Child::Running() { return !Reap(false); }

// After Stop the status is already stored, so this skips the loop and just collects the result.
ChildResult Child::Wait(std::chrono::milliseconds timeout)
{
    ChildResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            Reap(true);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    // A child that calls exit(3) gives 3; one ended by SIGKILL keeps the default -1.
    if (WIFEXITED(status_))
        result.exitCode = WEXITSTATUS(status_);
    result.out = ReadWholeFile(dir_ + "/out");
    result.err = ReadWholeFile(dir_ + "/err");
    return result;
}

void Child::Stop(std::chrono::milliseconds grace)
{
    if (Reap(false))
        return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            Reap(true);
            return;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

ChildResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                       std::chrono::milliseconds timeout)
{
    Child child(argv, input);
    return child.Wait(timeout);
}
