// Asynchronous mode: notifications to the window and the gathered sends.
#include "socket.h"

#include "errors.h"
#include "notifier_agent.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace wsock32 {

namespace {
constexpr std::int32_t kKnownEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
} // namespace

int TcpSocket::asyncSelect(HWND hwnd, UINT msg, std::int32_t events)
{
    std::lock_guard lock(mutex_);
    // The peek result noticeEnd remembers holds only while the read notifier watches, and this
    // call may change that, so it is forgotten.
    drained_ = false;
    if ((events & ~kKnownEvents) != 0 || (events != 0 && hwnd == 0))
        return Fail(WSAEINVAL);
    if (!nonBlocking_) {
        int fl = ::fcntl(fd_, F_GETFL);
        if (fl < 0 || ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK) != 0)
            return Fail(FromErrno(errno));
        nonBlocking_ = true;
    }
    // The notifiers belong to the calling thread, the window's.
    if (agent_ && !agent_->onOwnThread())
        dropAgent();
    if (!agent_)
        makeAgent();
    hwnd_ = hwnd;
    msg_ = msg;
    events_ = events;
    // Conditions that already hold are announced again, as on Windows.
    readBlocked_ = false;
    if (link_ == Link::Connected && error_ == 0)
        writeWanted_ = true;
    watch();
    return 0;
}

void TcpSocket::makeAgent()
{
    auto self = shared_from_this();
    // Each callback carries the number it was made with and returns if generation_ has moved on.
    // Say an agent stamped 5 is dropped: generation_ goes to 6 and the next agent gets 7, so a
    // late call carrying 5 does nothing.
    const unsigned generation = ++generation_;
    agent_ = new NotifierAgent(fd_, {
        [self, generation] { self->onReadable(generation); },
        [self, generation] { self->onWritable(generation); },
        [self, generation] { self->onQueuedFlush(generation); },
        [self, generation] { self->onHungUp(generation); },
        [self, generation] { self->onLingerExpired(generation); },
    });
    // queueFlush does nothing without an agent, so bytes buffered before this point get their
    // flush now.
    if (!out_.empty())
        queueFlush();
}

void TcpSocket::dropAgent()
{
    // The agent holds a reference to this socket; our caller holds another.
    NotifierAgent::Dispose(agent_);
    agent_ = nullptr;
    ++generation_;
    // The old agent's pending flush will be turned away by its generation. Left set, the flag
    // would keep queueFlush from ever asking the new agent.
    flushQueued_ = false;
}

// Works out from the current state what the notifiers should wait for, so it has to run after a
// change to the flags it reads.
void TcpSocket::watch()
{
    if (!agent_)
        return;
    const bool live = !closed_ && error_ == 0;
    bool read = false;
    bool hangup = false;
    if (live && link_ == Link::Connected && !closeReported_) {
        // Data is watched for only when FD_READ is asked for; without it
        // only the end of the connection is.
        if (wants(FD_READ))
            read = !readBlocked_;
        else
            hangup = wants(FD_CLOSE);
    } else if (live && link_ == Link::Listening) {
        read = !readBlocked_ && wants(FD_ACCEPT);
    }
    // An idle connected socket is nearly always writable, so the write notifier runs only while
    // something waits for it. Lingering stands outside the closed_ test so that buffered bytes can
    // still drain after a close.
    const bool write = (lingering_ && kernelFull_) ||
        (!closed_ &&
         (link_ == Link::Connecting ||
          (live && kernelFull_ && !out_.empty()) ||
          (live && writeWanted_ && link_ == Link::Connected && wants(FD_WRITE))));
    agent_->setWatching(read, write, hangup);
}

void TcpSocket::post(int event, int error)
{
    if (closed_ || !wants(event))
        return;
    PostMessage(hwnd_, msg_, handle_, MakeSelectReply(event, error));
}

// Keeps the first error, drops the unsent bytes and announces FD_CLOSE, unless closeReported_
// shows that the end was already reported.
void TcpSocket::fail(int error)
{
    if (error_ == 0)
        error_ = error;
    out_.clear();
    kernelFull_ = false;
    if (!closeReported_ && link_ == Link::Connected) {
        closeReported_ = true;
        post(FD_CLOSE, error_);
    }
    watch();
}

void TcpSocket::queueFlush()
{
    if (flushQueued_ || !agent_)
        return;
    flushQueued_ = true;
    agent_->queueFlush();
}

// Sends the buffered bytes first, then `data`, in one call, and returns how many bytes of `data`
// went out, or -1 after fail(). With 1000 buffered and 500 new, a send of 1200 empties the buffer,
// returns 200 and sets kernelFull_, since 1200 < 1500. Callers must then call watch() to wait for
// room.
long TcpSocket::flush(const char* data, std::size_t length)
{
    iovec iov[2];
    int count = 0;
    if (!out_.empty())
        iov[count++] = {const_cast<char*>(out_.data()), out_.size()};
    if (length > 0)
        iov[count++] = {const_cast<char*>(data), length};
    if (count == 0)
        return 0;
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n;
    do
        n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN) {
            kernelFull_ = true;
            return 0;
        }
        fail(FromErrno(errno));
        return -1;
    }
    const auto sent = static_cast<std::size_t>(n);
    kernelFull_ = sent < out_.size() + length;
    const std::size_t fromBuffer = std::min(sent, out_.size());
    out_.consume(fromBuffer);
    return static_cast<long>(sent - fromBuffer);
}

int TcpSocket::sendBuffered(const char* data, int length)
{
    const auto want = static_cast<std::size_t>(length);
    std::size_t taken = 0;
    // While the kernel is full the write notifier flushes; trying here too
    // would cost a system call per send.
    if (!kernelFull_ && out_.size() + want >= kFlushThreshold) {
        long n = flush(data, want);
        if (n < 0)
            return Fail(error_);
        taken = static_cast<std::size_t>(n);
    }
    // Bytes the kernel did not take go behind the buffered ones. If they only partly fit, the
    // caller gets a short count and must send the rest again.
    taken += out_.append(data + taken, want - taken);
    if (taken == 0) {
        writeWanted_ = true;
        watch();
        return Fail(WSAEWOULDBLOCK);
    }
    // A full kernel is waited for through the write notifier; otherwise one queued flush picks up
    // what further sends add until it runs.
    if (kernelFull_)
        watch();
    else if (!out_.empty())
        queueFlush();
    return static_cast<int>(taken);
}

void TcpSocket::onReadable(unsigned generation)
{
    std::lock_guard lock(mutex_);
    drained_ = false;
    if (generation != generation_ || closed_)
        return;
    if (link_ == Link::Listening) {
        readBlocked_ = true;
        post(FD_ACCEPT, 0);
    } else if (link_ == Link::Connected && !closeReported_ && error_ == 0 && wants(FD_READ)) {
        // A peek tells data (FD_READ) from the end of the stream (FD_CLOSE),
        // so FD_CLOSE comes only once what came before it has been read.
        char c;
        ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            // Unread data keeps the socket readable, so the notifier is stopped after one notice;
            // otherwise it would fire again and again.
            readBlocked_ = true;
            post(FD_READ, 0);
        } else if (n == 0) {
            closeReported_ = true;
            post(FD_CLOSE, 0);
        } else if (errno != EAGAIN && errno != EINTR) {
            fail(FromErrno(errno));
            return;
        }
    }
    watch();
}

void TcpSocket::onHungUp(unsigned generation)
{
    std::lock_guard lock(mutex_);
    drained_ = false;
    if (generation != generation_ || closed_)
        return;
    if (link_ == Link::Connected && !closeReported_ && error_ == 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR tells a broken connection from an orderly end. fail() posts FD_CLOSE with the
        // code itself, hence the early return.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            fail(FromErrno(err));
            return;
        }
        closeReported_ = true;
        post(FD_CLOSE, 0);
    }
    watch();
}

void TcpSocket::noticeEnd(bool ended)
{
    if (!agent_ || closeReported_ || link_ != Link::Connected)
        return;
    // A caller that has seen the end itself passes true; otherwise a peek looks for it without
    // taking a byte.
    if (!ended) {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n != 0) {
            // Only while the read notifier watches can readiness clear it.
            drained_ = n < 0 && errno == EAGAIN && wants(FD_READ);
            return;
        }
    }
    closeReported_ = true;
    post(FD_CLOSE, 0);
}

void TcpSocket::onWritable(unsigned generation)
{
    std::lock_guard lock(mutex_);
    if (generation != generation_)
        return;
    if (lingering_) {
        linger();
        return;
    }
    if (closed_)
        return;
    if (link_ == Link::Connecting) {
        completeConnect();
        return;
    }
    if (!out_.empty() && error_ == 0 && flush() < 0)
        return;
    // Room for a good piece more before FD_WRITE invites the caller back.
    if (writeWanted_ && link_ == Link::Connected && error_ == 0 && out_.room() >= kFlushThreshold) {
        writeWanted_ = false;
        post(FD_WRITE, 0);
    }
    watch();
}

void TcpSocket::onQueuedFlush(unsigned generation)
{
    std::lock_guard lock(mutex_);
    if (generation != generation_)
        return;
    // Cleared first, so that later sends can queue another flush even when this one has nothing to
    // do.
    flushQueued_ = false;
    if (lingering_) {
        linger();
        return;
    }
    if (closed_ || error_ != 0 || kernelFull_ || out_.empty())
        return;
    if (flush() >= 0 && kernelFull_)
        watch();
}

void TcpSocket::linger()
{
    // flush() may fail, which sets error_ and empties out_, so the state is judged only
    // afterwards. An error or an empty buffer ends the wait.
    if (error_ == 0 && !out_.empty())
        flush();
    if (error_ != 0 || out_.empty())
        finishLinger();
    else
        watch();
}

void TcpSocket::onLingerExpired(unsigned generation)
{
    std::lock_guard lock(mutex_);
    if (generation == generation_ && lingering_)
        finishLinger();
}

void TcpSocket::finishLinger()
{
    // Called from the agent's own handlers, so it goes from the event loop.
    lingering_ = false;
    out_.clear();
    // Watching stops before the descriptor is closed, since its number may be reused while the
    // agent still waits to be deleted.
    agent_->stopWatching();
    NotifierAgent::DisposeLater(agent_);
    agent_ = nullptr;
    ++generation_;
    ::close(fd_);
    fd_ = -1;
}

} // namespace wsock32
