/*
 * Runs a command with its standard output on a pipe and takes the secret from there. The order is
 * spawn, close our write end, read, close the read end, wait. The exit status is judged before the
 * read result, and a failed command's output is wiped even if a line was read.
 */
#include "accounts/secret_command.h"

#include "accounts/secret_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Owns the action list, so that every return path destroys it once; a copy would destroy it twice.
class TSpawnActions {
public:
    TSpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~TSpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

pid_t WaitFor(pid_t pid, int& status)
{
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return r;
}

} // namespace

bool RunSecretCommand(const std::vector<std::string>& argv, TSecret& secret, std::string& error)
{
    secret.Clear();
    if (argv.empty()) {
        error = "no command";
        return false;
    }
    int pipeFds[2];
    // Close-on-exec keeps the original pipe ends out of the command; the copy made on descriptor 1
    // does not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    TSpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    // While we held this end open, the read would never see the end of the output.
    close(pipeFds[1]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        close(pipeFds[0]);
        error = std::string("could not start: ") + std::strerror(spawned);
        return false;
    }
    std::string readError;
    const bool read = ReadSecretLine(pipeFds[0], true, secret, readError);
    // Closed before the wait, so that a command still printing cannot block on a full pipe while
    // we wait for it.
    close(pipeFds[0]);
    int status = 0;
    if (WaitFor(pid, status) != pid) {
        secret.Clear();
        error = std::string("lost the command: ") + std::strerror(errno);
        return false;
    }
    if (WIFSIGNALED(status)) {
        secret.Clear();
        error = "ended by signal " + std::to_string(WTERMSIG(status));
        return false;
    }
    // By shell convention 127 means the command was not found.
    if (WEXITSTATUS(status) == 127) {
        secret.Clear();
        error = "could not start (exit status 127)";
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        secret.Clear();
        error = "ended with exit status " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    if (!read) {
        error = "its output: " + readError;
        return false;
    }
    return true;
}
