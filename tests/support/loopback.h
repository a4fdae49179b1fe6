#pragma once

#include <cstdint>
#include <string>

// A TCP listener on 127.0.0.1 with a port the kernel picks; closed with the
// object. The test accepts and talks to the peer with plain POSIX calls.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits up to `timeoutMs` for a connection; returns its descriptor or -1.
    int accept(int timeoutMs = 5000);
    void close();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A listener on 127.0.0.1 whose accept queue is full and never accepted
// from: the kernel drops further connection requests, so a connect there
// stays unanswered for as long as the object lives.
class FullLoopbackListener {
public:
    FullLoopbackListener();
    ~FullLoopbackListener();
    FullLoopbackListener(const FullLoopbackListener&) = delete;
    FullLoopbackListener& operator=(const FullLoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    int fillers_[3] = {-1, -1, -1};
    std::uint16_t port_ = 0;
};

// A descriptor closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
std::uint16_t UnusedLoopbackPort();

// Reads what is available on `fd` within `timeoutMs` (until it would wait).
std::string ReadAvailable(int fd, int timeoutMs = 2000);
// Reads until `want` bytes arrived, the peer closed or `timeoutMs` passed.
std::string ReadExactly(int fd, std::size_t want, int timeoutMs = 5000);
void WriteAll(int fd, const std::string& data);

// Writes a hosts file for the sockets library's resolver and points
// SKRIVO_HOSTS at it; restores the previous setting when destroyed.
class ScopedHostsFile {
public:
    explicit ScopedHostsFile(const std::string& content);
    ~ScopedHostsFile();
    ScopedHostsFile(const ScopedHostsFile&) = delete;
    ScopedHostsFile& operator=(const ScopedHostsFile&) = delete;

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};
