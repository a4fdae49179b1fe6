// Socket life, connecting and the blocking paths.
#include "socket.h"

#include "errors.h"
#include "notifier_agent.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace wsock32 {

namespace {

// How long shutdown and a return to blocking mode wait to hand over
// buffered data.
constexpr std::chrono::milliseconds kDrainLimit{1000};

int ConnectBlocking(int fd, const ::sockaddr_in& to)
{
    if (::connect(fd, reinterpret_cast<const ::sockaddr*>(&to), sizeof to) == 0)
        return 0;
    if (errno != EINTR)
        return errno;
    // An interrupted connect goes on in the background.
    pollfd p{fd, POLLOUT, 0};
    // Calling connect again would not give the result, so wait until the descriptor is writable
    // and take the outcome from SO_ERROR.
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return errno;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
}

} // namespace

TcpSocket::TcpSocket(SOCKET handle, int fd, bool connected)
    : handle_(handle), fd_(fd), link_(connected ? Link::Connected : Link::Idle)
{
}

TcpSocket::~TcpSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int TcpSocket::connect(const ::sockaddr_in& to)
{
    std::unique_lock lock(mutex_);
    if (to.sin_addr.s_addr == htonl(INADDR_ANY) || to.sin_port == 0)
        return Fail(WSAEADDRNOTAVAIL);
    switch (link_) {
    case Link::Connected: return Fail(WSAEISCONN);
    case Link::Connecting: return Fail(WSAEALREADY);
    case Link::Listening: return Fail(WSAEINVAL);
    case Link::Idle: break;
    }
    if (nonBlocking_) {
        int r = ::connect(fd_, reinterpret_cast<const ::sockaddr*>(&to), sizeof to);
        if (r != 0 && errno != EINPROGRESS)
            return Fail(FromErrno(errno));
        // Finished or not, FD_CONNECT comes from the write notifier.
        link_ = Link::Connecting;
        watch();
        return r == 0 ? 0 : Fail(WSAEWOULDBLOCK);
    }
    // Marked before the lock is let go, so a second connect meanwhile gets WSAEALREADY. A failure
    // goes back to Idle, from which connect may be tried again.
    link_ = Link::Connecting;
    lock.unlock();
    int err = ConnectBlocking(fd_, to);
    lock.lock();
    link_ = err == 0 ? Link::Connected : Link::Idle;
    return err == 0 ? 0 : Fail(FromErrno(err));
}

// Needs mutex_ held. With a timeout of 0 the poll only asks and never waits. send and recv call
// this first, so that a connect which has finished counts as Connected even if the write notifier
// has not run yet.
void TcpSocket::settleConnect()
{
    pollfd p{fd_, POLLOUT, 0};
    if (link_ == Link::Connecting && ::poll(&p, 1, 0) > 0)
        completeConnect();
}

void TcpSocket::completeConnect()
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    // No pending error does not prove a connection: SO_ERROR is also 0 while the handshake runs,
    // and getpeername tells the two apart.
    if (err == 0) {
        ::sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        if (::getpeername(fd_, reinterpret_cast<::sockaddr*>(&peer), &plen) != 0)
            return; // still under way
    }
    if (err != 0) {
        link_ = Link::Idle;
        post(FD_CONNECT, FromErrno(err));
    } else {
        link_ = Link::Connected;
        post(FD_CONNECT, 0);
        // A fresh connection can be written to at once.
        writeWanted_ = false;
        post(FD_WRITE, 0);
    }
    watch();
}

int TcpSocket::bind(const ::sockaddr_in& to)
{
    std::lock_guard lock(mutex_);
    if (::bind(fd_, reinterpret_cast<const ::sockaddr*>(&to), sizeof to) != 0)
        return Fail(FromErrno(errno));
    return 0;
}

int TcpSocket::listen(int backlog)
{
    std::lock_guard lock(mutex_);
    if (link_ == Link::Connected || link_ == Link::Connecting)
        return Fail(WSAEISCONN);
    if (::listen(fd_, backlog) != 0)
        return Fail(FromErrno(errno));
    link_ = Link::Listening;
    watch();
    return 0;
}

int TcpSocket::acceptDescriptor(::sockaddr_in& peer)
{
    std::unique_lock lock(mutex_);
    if (link_ != Link::Listening)
        return Fail(WSAEINVAL);
    // A blocking accept may wait without limit, so it must not hold mutex_, which the socket's
    // other calls take.
    const bool wait = !nonBlocking_;
    if (wait)
        lock.unlock();
    socklen_t len = sizeof peer;
    int fd;
    // On Linux the accepted descriptor starts out blocking even if the listener is not, as accept4
    // passes on only the flags given here.
    do
        fd = ::accept4(fd_, reinterpret_cast<::sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // Kept now, as the calls that follow may change errno.
    const int err = errno;
    if (wait)
        lock.lock();
    // accept re-enables FD_ACCEPT.
    readBlocked_ = false;
    watch();
    if (fd < 0)
        return Fail(FromErrno(err));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Copies the selection under this socket's lock and drops that lock before asyncSelect is called
// on the other socket, so this function never holds both. An empty mask leaves the accepted socket
// as it was.
void TcpSocket::inheritSelect(TcpSocket& accepted)
{
    HWND hwnd;
    UINT msg;
    std::int32_t events;
    {
        std::lock_guard lock(mutex_);
        hwnd = hwnd_;
        msg = msg_;
        events = events_;
    }
    if (events != 0)
        accepted.asyncSelect(hwnd, msg, events);
}

int TcpSocket::send(const char* data, int length)
{
    std::unique_lock lock(mutex_);
    settleConnect();
    if (error_ != 0)
        return Fail(error_);
    if (link_ != Link::Connected)
        return Fail(WSAENOTCONN);
    if (sendShut_)
        return Fail(WSAESHUTDOWN);
    if (length < 0 || (!data && length > 0))
        return Fail(WSAEFAULT);
    if (length == 0)
        return 0;
    // With an agent, new bytes must queue behind those already in out_ to stay in order; the
    // direct paths below are for a socket without one.
    if (agent_)
        return sendBuffered(data, length);
    if (nonBlocking_) {
        ssize_t n;
        do
            n = ::send(fd_, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EAGAIN)
            return Fail(WSAEWOULDBLOCK);
        fail(FromErrno(errno));
        return Fail(error_);
    }
    lock.unlock();
    return sendBlocking(data, length);
}

// Called with mutex_ released, and takes it only to record the outcome, so other threads can use
// the socket while this waits. If 3000 of 5000 bytes went before an error, it returns 3000 and
// leaves the error to a later call; with nothing sent, it fails at once.
int TcpSocket::sendBlocking(const char* data, int length)
{
    // Takes everything, as a blocking send does.
    std::size_t done = 0;
    int err = 0;
    while (done < static_cast<std::size_t>(length)) {
        ssize_t n = ::send(fd_, data + done, static_cast<std::size_t>(length) - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) {
            err = errno;
            break;
        }
    }
    std::lock_guard lock(mutex_);
    if (err != 0)
        fail(FromErrno(err));
    if (done == 0 && err != 0)
        return Fail(error_);
    return static_cast<int>(done);
}

int TcpSocket::recv(char* buffer, int length, int flags)
{
    std::unique_lock lock(mutex_);
    settleConnect();
    if (error_ != 0)
        return Fail(error_);
    if (link_ != Link::Connected)
        return Fail(WSAENOTCONN);
    if (length < 0 || (!buffer && length > 0))
        return Fail(WSAEFAULT);
    const bool wait = !nonBlocking_;
    // The exchange clears drained_ whichever way the call goes on. Only a non-blocking recv with
    // room for data is answered from it, without asking the kernel; a blocking one goes on to
    // read.
    if (std::exchange(drained_, false) && !wait && length > 0) {
        readBlocked_ = false;
        watch();
        return Fail(WSAEWOULDBLOCK);
    }
    if (wait)
        lock.unlock();
    ssize_t n;
    do
        n = ::recv(fd_, buffer, static_cast<std::size_t>(length), flags | (wait ? 0 : MSG_DONTWAIT));
    while (n < 0 && errno == EINTR);
    const int err = errno;
    if (wait)
        lock.lock();
    // recv re-enables FD_READ, whatever it found.
    readBlocked_ = false;
    // Asked for 4096 bytes and given 100, the stream seems empty and its end is looked for; given
    // all 4096, more may be waiting. A length of 0 never counts as the end, since 0 is not less
    // than 0.
    if (n >= 0) {
        // A recv that drains a stream whose end has come announces the
        // close at once, as Windows does, ahead of what the caller does next.
        if (!(flags & MSG_PEEK) && n < length)
            noticeEnd(n == 0);
        watch();
        return static_cast<int>(n);
    }
    watch();
    if (err == EAGAIN)
        return Fail(WSAEWOULDBLOCK);
    fail(FromErrno(err));
    return Fail(error_);
}

int TcpSocket::shutdown(int how)
{
    std::lock_guard lock(mutex_);
    drained_ = false;
    static constexpr int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    if (how < 0 || how > 2)
        return Fail(WSAEINVAL);
    if (link_ != Link::Connected)
        return Fail(WSAENOTCONN);
    // Bytes still in out_ must go first, because the kernel takes no more once the sending side is
    // shut.
    if (how != 0 && error_ == 0 && !out_.empty())
        drainBeforeClose();
    if (::shutdown(fd_, kHow[how]) != 0)
        return Fail(FromErrno(errno));
    if (how != 0)
        sendShut_ = true;
    return 0;
}

int TcpSocket::setNonBlocking(bool on)
{
    std::lock_guard lock(mutex_);
    if (!on && agent_) {
        // Windows refuses while notifications are asked for.
        if (events_ != 0)
            return Fail(WSAEINVAL);
        // Without an agent, send writes straight to the descriptor, so later bytes would overtake
        // any still buffered here.
        if (error_ == 0 && !out_.empty())
            drainBeforeClose();
        dropAgent();
    }
    int fl = ::fcntl(fd_, F_GETFL);
    if (fl < 0 || ::fcntl(fd_, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) != 0)
        return Fail(FromErrno(errno));
    nonBlocking_ = on;
    return 0;
}

int TcpSocket::bytesReadable(u_long& count)
{
    std::lock_guard lock(mutex_);
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0)
        return Fail(FromErrno(errno));
    count = static_cast<u_long>(n);
    return 0;
}

// Called with mutex_ held, so the socket's other calls can be kept waiting for about kDrainLimit.
// The deadline is fixed at the start: after 300 ms the next poll gets at most 700, and an
// interrupted poll does not lengthen the total. Bytes not taken by then stay in out_.
void TcpSocket::drainBeforeClose()
{
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (!out_.empty() && error_ == 0) {
        if (flush() < 0 || out_.empty())
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) == 0)
            break;
    }
}

void TcpSocket::close()
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    // From here nothing more is posted.
    closed_ = true;
    // Like Windows' default close: return at once, and go on handing what
    // send took to the kernel in the background.
    if (agent_ && error_ == 0 && !out_.empty() && flush() >= 0 && !out_.empty()) {
        // Reached only when flush left bytes behind without an error. The descriptor and the agent
        // stay alive to send them, and the deadline limits for how long.
        lingering_ = true;
        agent_->startDeadline(kLingerLimitMs);
        watch();
        return;
    }
    dropAgent();
    ::close(fd_);
    // The kernel may give the same number to another descriptor at once; -1 keeps the destructor
    // from closing that one.
    fd_ = -1;
}

} // namespace wsock32
