// The socket entries: argument checks and handle look-up in front of Socket.
#include "address.h"
#include "entries.h"
#include "errors.h"
#include "socket_table.h"
#include "startup.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wsock32 {

namespace {

// Windows' ioctlsocket commands.
constexpr auto kFionbio = static_cast<std::int32_t>(0x8004667Eu);
constexpr auto kFionread = static_cast<std::int32_t>(0x4004667Fu);

constexpr int kMsgPeek = 0x2;
constexpr int kMsgDontRoute = 0x4;

// Runs `op` on the socket, or fails the way Windows does for no socket.
template <typename Op>
auto WithSocket(SOCKET s, Op op) -> decltype(op(std::declval<TcpSocket&>()))
{
    if (!Started())
        return Fail(WSANOTINITIALISED);
    // The pointer is borrowed from this thread's cache: a look-up of another handle inside `op`
    // could destroy the socket under it.
    TcpSocket* socket = FindSocketCached(s);
    if (!socket)
        return Fail(WSAENOTSOCK);
    return op(*socket);
}

int Name(SOCKET s, winsock::sockaddr* name, int* namelen, bool peer)
{
    // The address is fetched in the host's own layout first; FromPosix then converts it and
    // returns 0 or the error code to report.
    return WithSocket(s, [&](TcpSocket& socket) {
        ::sockaddr_in a{};
        socklen_t len = sizeof a;
        int r = peer ? ::getpeername(socket.fd(), reinterpret_cast<::sockaddr*>(&a), &len)
                     : ::getsockname(socket.fd(), reinterpret_cast<::sockaddr*>(&a), &len);
        if (r != 0)
            return Fail(FromErrno(errno));
        int e = FromPosix(a, name, namelen);
        return e == 0 ? 0 : Fail(e);
    });
}

} // namespace

SOCKET Socket(int af, int type, int protocol)
{
    if (!Started())
        return static_cast<SOCKET>(Fail(WSANOTINITIALISED));
    if (af != AF_INET) {
        SetError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != winsock::SOCK_STREAM) {
        SetError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (protocol != 0 && protocol != IPPROTO_TCP) {
        SetError(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    // The descriptor starts out blocking and, with SOCK_CLOEXEC, is not inherited by programs
    // started through exec.
    int fd = ::socket(AF_INET, ::SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(FromErrno(errno));
        return INVALID_SOCKET;
    }
    // Small writes are gathered here, so the kernel must not hold them back.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // AddSocket owns the descriptor from here and closes it itself when the table is full, so
    // closing it here too could hit a reused number.
    SOCKET s = AddSocket(fd);
    if (s == INVALID_SOCKET)
        SetError(WSAEMFILE);
    return s;
}

int Connect(SOCKET s, const winsock::sockaddr* name, int namelen)
{
    return WithSocket(s, [&](TcpSocket& socket) {
        ::sockaddr_in to;
        // ToPosix returns 0 or the error code, and `to` is used only after a 0.
        if (int e = ToPosix(name, namelen, to))
            return Fail(e);
        return socket.connect(to);
    });
}

int Bind(SOCKET s, const winsock::sockaddr* name, int namelen)
{
    return WithSocket(s, [&](TcpSocket& socket) {
        ::sockaddr_in to;
        if (int e = ToPosix(name, namelen, to))
            return Fail(e);
        return socket.bind(to);
    });
}

int Listen(SOCKET s, int backlog)
{
    return WithSocket(s, [&](TcpSocket& socket) { return socket.listen(backlog); });
}

SOCKET Accept(SOCKET s, winsock::sockaddr* addr, int* addrlen)
{
    if (!Started())
        return static_cast<SOCKET>(Fail(WSANOTINITIALISED));
    // The per-thread cache keeps only one socket alive. Two are in use here, so each is held by a
    // reference of its own.
    auto listener = FindSocket(s);
    if (!listener)
        return static_cast<SOCKET>(Fail(WSAENOTSOCK));
    // Checked before accepting, so that a bad address buffer does not cost the caller a waiting
    // connection.
    if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(winsock::sockaddr_in))))
        return static_cast<SOCKET>(Fail(WSAEFAULT));
    ::sockaddr_in peer{};
    int fd = listener->acceptDescriptor(peer);
    if (fd < 0)
        return INVALID_SOCKET;
    SOCKET accepted = AddSocket(fd, true);
    if (accepted == INVALID_SOCKET)
        return static_cast<SOCKET>(Fail(WSAEMFILE));
    // The handle is already in the table, so another thread may have closed it by now; then there
    // is nothing to pass the selection on to.
    if (auto socket = FindSocket(accepted))
        listener->inheritSelect(*socket);
    if (addr)
        FromPosix(peer, addr, addrlen);
    return accepted;
}

int Send(SOCKET s, const char* buf, int len, int flags)
{
    return WithSocket(s, [&](TcpSocket& socket) {
        // kMsgDontRoute is accepted and ignored: 0x4 leaves no bits after the mask, while 0x1
        // leaves 1 and is refused.
        if ((flags & ~kMsgDontRoute) != 0)
            return Fail(WSAEOPNOTSUPP);
        return socket.send(buf, len);
    });
}

int SendTo(SOCKET s, const char* buf, int len, int flags, const winsock::sockaddr*, int)
{
    // A stream socket ignores the address.
    return Send(s, buf, len, flags);
}

int Recv(SOCKET s, char* buf, int len, int flags)
{
    return WithSocket(s, [&](TcpSocket& socket) {
        if ((flags & ~kMsgPeek) != 0)
            return Fail(WSAEOPNOTSUPP);
        // The flag is translated rather than passed on, so the host sees its own MSG_PEEK.
        return socket.recv(buf, len, (flags & kMsgPeek) ? MSG_PEEK : 0);
    });
}

int RecvFrom(SOCKET s, char* buf, int len, int flags, winsock::sockaddr* from, int* fromlen)
{
    int n = Recv(s, buf, len, flags);
    // A stream has one peer, so its address serves for any read that succeeded, a 0 at the end of
    // the stream included.
    if (n >= 0 && from && fromlen)
        Name(s, from, fromlen, true);
    return n;
}

int Shutdown(SOCKET s, int how)
{
    return WithSocket(s, [&](TcpSocket& socket) { return socket.shutdown(how); });
}

int IoctlSocket(SOCKET s, std::int32_t cmd, u_long* argp)
{
    return WithSocket(s, [&](TcpSocket& socket) {
        if (!argp)
            return Fail(WSAEFAULT);
        // For kFionbio any nonzero value at `argp` turns non-blocking mode on, and 0 turns it off.
        if (cmd == kFionbio)
            return socket.setNonBlocking(*argp != 0);
        if (cmd == kFionread)
            return socket.bytesReadable(*argp);
        return Fail(WSAEINVAL);
    });
}

int GetPeerName(SOCKET s, winsock::sockaddr* name, int* namelen) { return Name(s, name, namelen, true); }
int GetSockName(SOCKET s, winsock::sockaddr* name, int* namelen) { return Name(s, name, namelen, false); }

int AsyncSelect(SOCKET s, HWND hwnd, u_int msg, std::int32_t events)
{
    return WithSocket(s, [&](TcpSocket& socket) { return socket.asyncSelect(hwnd, msg, events); });
}

int CloseSocket(SOCKET s)
{
    if (!Started())
        return Fail(WSANOTINITIALISED);
    // Taking the handle out first means that of two threads closing it only one gets the socket;
    // the other fails with WSAENOTSOCK. The local reference keeps the socket alive through
    // close().
    auto socket = TakeSocket(s);
    if (!socket)
        return Fail(WSAENOTSOCK);
    socket->close();
    // Callers read the last error after closesocket whatever it returned.
    SetError(0);
    return 0;
}

} // namespace wsock32
