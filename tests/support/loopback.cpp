#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

LoopbackListener::LoopbackListener()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so sin_port is 0 and bind picks a free port. bind does not write the choice back;
    // getsockname below does.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() { close(); }

FullLoopbackListener::FullLoopbackListener()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // getsockname puts the chosen port into `a`, which the fillers then use as the address to
    // connect to.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(a.sin_port);
    // A backlog of 0 holds one connection; the others' requests are dropped.
    for (int& f : fillers_) {
        f = ::socket(AF_INET, SOCK_STREAM, 0);
        // Non-blocking, because the connects beyond the queue's room get no answer and would hang
        // the constructor.
        fcntl(f, F_SETFL, O_NONBLOCK);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Until the first filler's handshake has completed the queue has room.
    pollfd p{fillers_[0], POLLOUT, 0};
    ::poll(&p, 1, 1000);
}

FullLoopbackListener::~FullLoopbackListener()
{
    for (int f : fillers_)
        ::close(f);
    ::close(fd_);
}

void LoopbackListener::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, or the destructor after a close, do nothing.
    fd_ = -1;
}

// The caller owns the returned descriptor and has to close it, for instance by holding it in an
// Fd.
int LoopbackListener::accept(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept(fd_, nullptr, nullptr);
}

// Takes ownership of `fd`. It must not be the descriptor already held, as that one is closed
// first.
void Fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

std::uint16_t UnusedLoopbackPort()
{
    LoopbackListener l;
    return l.port();
}

// The first wait lasts up to `timeoutMs`; after data has come, 50 ms of silence ends the read.
// With 2000 and a single chunk at 300 ms it returns at about 350 ms. Chunks that keep arriving
// closer together than that extend it, even past `timeoutMs`.
std::string ReadAvailable(int fd, int timeoutMs)
{
    std::string out;
    pollfd p{fd, POLLIN, 0};
    int wait = timeoutMs;
    while (::poll(&p, 1, wait) > 0) {
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        wait = 50;
    }
    return out;
}

std::string ReadExactly(int fd, std::size_t want, int timeoutMs)
{
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // A negative timeout would make poll wait without limit.
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[65536];
        // Asks for no more than is missing, so later bytes stay in the socket for the next read.
        // For 100000 wanted, after a full 65536 the next call asks for 34464.
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// send may take only part of the data, hence the loop. An error ends it without telling the
// caller; MSG_NOSIGNAL turns a closed peer into such an error instead of a SIGPIPE that would kill
// the test.
void WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

ScopedHostsFile::ScopedHostsFile(const std::string& content)
{
    char tmpl[] = "/tmp/skrivo-hosts-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        throw std::runtime_error("cannot make hosts file");
    ::close(fd);
    path_ = tmpl;
    std::ofstream(path_) << content;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* prev = std::getenv("SKRIVO_HOSTS")) {
        hadPrevious_ = true;
        previous_ = prev;
    }
    setenv("SKRIVO_HOSTS", path_.c_str(), 1);
}

// The flag tells a variable that was unset from one set to an empty string. Nested objects must be
// destroyed in reverse order for the first setting to come back.
ScopedHostsFile::~ScopedHostsFile()
{
    if (hadPrevious_)
        setenv("SKRIVO_HOSTS", previous_.c_str(), 1);
    else
        unsetenv("SKRIVO_HOSTS");
    std::remove(path_.c_str());
}
