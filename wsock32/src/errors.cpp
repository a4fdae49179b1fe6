/*
 * Holds one error number for each thread and translates errno values into Windows Sockets numbers.
 * SetError and LastError serve the library's own code, while GetLastError and SetLastError are
 * published by ordinal; all four work on the same variable, which is not cleared by reading.
 */
#include "errors.h"

#include "entries.h"

#include <cerrno>

namespace wsock32 {

namespace {
thread_local int t_lastError = 0;
} // namespace

void SetError(int error) { t_lastError = error; }
int LastError() { return t_lastError; }

// Returns the translation without storing it; the caller passes it to SetError or Fail.
int FromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // A number that is not an open descriptor is reported as not being a socket, so WSAEBADF never
    // comes from here.
    case EBADF: return WSAENOTSOCK;
    case EPERM:
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a case of its own would be a duplicate
    // label.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // A broken pipe is the peer having reset the connection.
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOMEM:
    case ENOBUFS: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // The catch-all Windows gives for a failure of the system underneath.
    default: return WSAENETDOWN;
    }
}

int GetLastError() { return t_lastError; }
// Takes a Windows Sockets number and stores it as it is, with no pass through FromErrno.
void SetLastError(int error) { t_lastError = error; }

} // namespace wsock32
