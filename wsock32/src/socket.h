// One socket of ours: a TCP descriptor and the Windows Sockets state kept
// around it. Blocking until WSAAsyncSelect; from then on non-blocking, with
// notifications posted to the window and small sends gathered in a buffer.
//
// The operations return what the entry returns and set the last error when
// they fail. Each takes the socket's lock, so a socket may be used from
// several threads; its notifications live on the thread of WSAAsyncSelect.
#pragma once

#include "entries.h"
#include "write_buffer.h"

#include <netinet/in.h>

#include <memory>
#include <mutex>

namespace wsock32 {

class NotifierAgent;

// Buffered bytes are handed to the kernel at once from this much on; below
// it, from the event loop (soon after, before the thread waits).
constexpr std::size_t kFlushThreshold = 64 * 1024;

// How long a closed socket goes on handing its buffered bytes to a peer that
// does not take them; what is left then is dropped. Defined with the ordinal
// table, so that a build of the library for tests can shorten it.
extern const int kLingerLimitMs;

class TcpSocket : public std::enable_shared_from_this<TcpSocket> {
public:
    // `connected` for a socket made by accept.
    TcpSocket(SOCKET handle, int fd, bool connected = false);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    SOCKET handle() const { return handle_; }
    // Valid until close().
    int fd() const { return fd_; }

    int connect(const ::sockaddr_in& to);
    int bind(const ::sockaddr_in& to);
    int listen(int backlog);
    // The accepted descriptor, or -1 with the error set.
    int acceptDescriptor(::sockaddr_in& peer);
    // Gives an accepted socket this listening socket's notifications.
    void inheritSelect(TcpSocket& accepted);
    int send(const char* data, int length);
    int recv(char* buffer, int length, int flags);
    int shutdown(int how);
    int setNonBlocking(bool on);
    int bytesReadable(u_long& count);
    int asyncSelect(HWND hwnd, UINT msg, std::int32_t events);
    // Stops notifications and closes; never waits. Buffered bytes go on to
    // the kernel from the event loop, for at most kLingerLimitMs.
    void close();

private:
    enum class Link { Idle, Connecting, Connected, Listening };

    // With mutex_ held.
    int sendBlocking(const char* data, int length);
    int sendBuffered(const char* data, int length);
    // Sends buffered bytes, then up to `length` bytes of `data`, in one call;
    // returns how many of `data` the kernel took, or -1 after fail().
    long flush(const char* data = nullptr, std::size_t length = 0);
    void drainBeforeClose();
    // While closed and lingering: hand over more, or finish.
    void linger();
    void finishLinger();
    void fail(int error);
    // After a recv that emptied the stream: FD_CLOSE at once if it ended.
    void noticeEnd(bool ended);
    void post(int event, int error);
    void watch();
    void queueFlush();
    void makeAgent();
    void dropAgent();
    // A non-blocking connect that finished: FD_CONNECT (and FD_WRITE).
    void completeConnect();
    // Completes a non-blocking connect that has finished unannounced.
    void settleConnect();
    bool wants(int event) const { return (events_ & event) != 0; }

    // From the agent, on its thread.
    // `generation` tells a replaced agent's late calls apart.
    void onReadable(unsigned generation);
    void onWritable(unsigned generation);
    void onQueuedFlush(unsigned generation);
    void onHungUp(unsigned generation);
    void onLingerExpired(unsigned generation);

    const SOCKET handle_;
    int fd_;
    std::mutex mutex_;
    Link link_ = Link::Idle;
    bool nonBlocking_ = false;
    bool closed_ = false;
    // Closed, with buffered bytes still going to the kernel.
    bool lingering_ = false;
    bool sendShut_ = false;
    // Sticky error found by a flush or a read: every later call reports it.
    int error_ = 0;

    NotifierAgent* agent_ = nullptr;
    unsigned generation_ = 0;
    HWND hwnd_ = 0;
    UINT msg_ = 0;
    std::int32_t events_ = 0;
    // FD_READ (or FD_ACCEPT) was posted: no other until recv (accept).
    // Never set for a mask without it.
    bool readBlocked_ = false;
    // A send would block: FD_WRITE is due once there is room.
    bool writeWanted_ = false;
    bool closeReported_ = false;
    // The look for the end after a short recv found nothing waiting: the
    // next recv answers from it once, unless readiness came meanwhile.
    bool drained_ = false;
    bool flushQueued_ = false;
    // The kernel took less than offered: wait for the write notifier.
    bool kernelFull_ = false;
    WriteBuffer out_;
};

} // namespace wsock32
