// Runs a program as a child process with its output going to files, so a
// test can talk to it over the network while it runs and read all it wrote.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

struct ChildResult {
    int exitCode = -1;     // -1 when it did not exit normally
    bool timedOut = false; // killed after the wait ran out
    std::string out;
    std::string err;
};

class Child {
public:
    // argv[0] is the program's path. `input` goes to its standard input.
    explicit Child(const std::vector<std::string>& argv, const std::string& input = {});
    ~Child();  // kills and reaps the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();
    // Waits up to `timeout`; kills the child (SIGKILL) when it runs longer.
    ChildResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // SIGTERM, then SIGKILL when it has not ended within `grace`.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    bool Reap(bool block);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string dir_;
};

// Runs to the end (bounded by `timeout`).
ChildResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);
// Writes a file only its owner may read (mode 0600, or `mode`), making its folders.
void WritePrivateFile(const std::string& path, const std::string& data, unsigned mode = 0600);

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
