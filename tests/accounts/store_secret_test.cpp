// skrivo-send --store-secret against a real Secret Service: from standard
// input, from a terminal that must not echo it, and the refusals.
#include "child_process.h"
#include "secret_service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#ifndef SKRIVO_SEND
#error "SKRIVO_SEND must name skrivo-send"
#endif

namespace {

// Needs a TestSecretService alive, which sets XDG_CONFIG_HOME; std::string cannot be built from
// the null that getenv gives for an unset variable.
std::string AccountsFile()
{
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/skrivo/accounts.conf";
}

void WriteAccounts(const std::string& text, mode_t mode = 0600)
{
    std::filesystem::create_directories(std::filesystem::path(AccountsFile()).parent_path());
    WriteWholeFile(AccountsFile(), text);
    // Set on every write, since Refusals rewrites one file with differing modes: the 0600 after
    // the 0644 case has to take hold again.
    chmod(AccountsFile().c_str(), mode);
}

std::string Lookup(const std::string& account)
{
    ChildResult r = RunProgram({"/usr/bin/secret-tool", "lookup", "application", "skrivo", "account", account});
    // Any failure of secret-tool reads as "(none)", a missing item included.
    return r.exitCode == 0 ? r.out : "(none)";
}

// Runs skrivo-send on a new pseudo-terminal, types `typed` once it asks,
// and returns all the terminal showed.
std::string RunOnTerminal(const std::vector<std::string>& argv, const std::string& typed, int& status)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "no pseudo-terminal";
    const std::string slave = ptsname(master);
    // The pointer array is built before fork, so that the child allocates nothing between fork and
    // execv.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child asks to be killed when its parent dies. Had the parent died before that
        // request, getppid() would already differ, so the child leaves. setsid gives it a session
        // without a terminal, and the open that follows then makes the pseudo-terminal its
        // controlling one.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent || setsid() < 0)
            _exit(126);
        const int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    std::string shown;
    bool typedIt = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The 100 ms limit brings the loop back to its deadline check even when the program shows
        // nothing.
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char block[256];
            // On Linux, read on the master fails with EIO once the last process has closed the
            // other side, so n is then -1, not 0.
            const ssize_t n = read(master, block, sizeof block);
            if (n <= 0)
                break;  // the program has gone and the terminal with it
            shown.append(block, static_cast<std::size_t>(n));
        }
        // The whole text so far is searched, since the prompt may come split over two reads.
        // Anything typed earlier could be echoed before the program has turned echo off.
        if (!typedIt && shown.find("(not shown): ") != std::string::npos) {
            typedIt = write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
        }
    }
    kill(pid, SIGKILL);  // only when it outlived the wait
    waitpid(pid, &status, 0);
    close(master);
    return shown;
}

class StoreSecret : public ::testing::Test {
protected:
    // Made afresh for each test, so every test starts with an empty keyring and no accounts file.
    TestSecretService service;
};

TEST_F(StoreSecret, FromStandardInput)
{
    WriteAccounts("[relay]\nhost = smtp.example.org\nuser = ann\n");
    Child child({SKRIVO_SEND, "--store-secret", "relay"}, "hunter2\nnext line\n");
    // Read before Wait, after which the /proc entry is gone. Other users can see a command line,
    // so the secret has to come by standard input alone.
    const std::string cmdline = ReadWholeFile("/proc/" + std::to_string(child.pid()) + "/cmdline");
    ChildResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "skrivo-send: the secret of account \"relay\" is in the Secret Service\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lookup("relay"), "hunter2");
    EXPECT_EQ(cmdline.find("hunter2"), std::string::npos);
}

TEST_F(StoreSecret, FromATerminalWithoutEcho)
{
    WriteAccounts("[relay]\nhost = smtp.example.org\nuser = ann\n");
    // When no pseudo-terminal can be had, RunOnTerminal leaves status alone; -1 does not count as
    // a normal exit, so the assertion below fails and shows why.
    int status = -1;
    const std::string shown = RunOnTerminal({SKRIVO_SEND, "--store-secret", "relay"}, "hunter2\n", status);
    ASSERT_TRUE(WIFEXITED(status)) << shown;
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    EXPECT_NE(shown.find("Secret of account \"relay\" (not shown): "), std::string::npos) << shown;
    EXPECT_NE(shown.find("is in the Secret Service"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_EQ(Lookup("relay"), "hunter2");
}

TEST_F(StoreSecret, Refusals)
{
    struct Case {
        std::string accounts;
        mode_t mode;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string what;
    };
    const std::string file = AccountsFile();
    // The line numbers in the messages count from the section header: the secret-shell line is the
    // fourth, "host: x" the third.
    const Case cases[] = {
        {"[relay]\nhost = h\n", 0600, {"--store-secret", "other"}, "x\n", 2,
         "skrivo-send: no account \"other\" in " + file + "\n"},
        {"[relay]\nhost = h\n", 0644, {"--store-secret", "relay"}, "x\n", 2,
         "skrivo-send: " + file + ": others may read or change it (mode 0644); make it private: chmod 600 " + file +
             "\n"},
        {"[relay]\nhost = h\nuser = u\nsecret-shell = echo x\n", 0600, {"--store-secret", "relay"}, "x\n", 2,
         "skrivo-send: " + file + ": line 4: account \"relay\" takes its secret from elsewhere, not from the Secret Service\n"},
        {"[relay]\nhost = h\nhost: x\n", 0600, {"--store-secret", "relay"}, "x\n", 2,
         "skrivo-send: " + file + ": line 3: neither \"[name]\", \"key = value\" nor a comment\n"},
        {"[relay]\nhost = h\n", 0600, {"--store-secret", "relay"}, "", 2,
         "skrivo-send: standard input: no secret (an empty first line)\n"},
        {"[relay]\nhost = h\n", 0600, {"--store-secret", "relay", "--to", "a@b"}, "x\n", 2,
         "skrivo-send: --store-secret ACCOUNT takes no other options\n"
         "Try 'skrivo-send --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        WriteAccounts(c.accounts, c.mode);
        std::vector<std::string> argv{SKRIVO_SEND};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildResult r = RunProgram(argv, c.input);
        EXPECT_EQ(r.exitCode, c.status) << c.what;
        EXPECT_EQ(r.err, c.what);
    }
    // No refused run may have stored its "x"; the keyring is looked at once, after all of them.
    EXPECT_EQ(Lookup("relay"), "(none)");
    EXPECT_EQ(Lookup("other"), "(none)");
}

} // namespace
