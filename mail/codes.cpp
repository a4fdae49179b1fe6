/*
 * Translates a sockets-library error number into the component's own error code and a fixed
 * English text, by one switch without state.
 */
#include "mail/codes.h"

#include "wsock32/winsock.h"

// The texts are string literals, so the returned pointer stays valid and must not be freed.
SocketErrorMapping MapSocketError(std::uint16_t socketError)
{
    using namespace winsock;
    switch (socketError) {
    case WSANOTINITIALISED:
        return {skErrWinsockNotInitialized, "Winsock not initialized"};
    case WSAENETDOWN:
        return {skErrNetworkDown, "Network down"};
    case WSAEACCES:
        return {skErrInvalidAddress, "Invalid address specified"};
    // Interrupted calls, bad arguments and sockets in the wrong state all become one internal
    // error, so the original number can't be told from the result.
    case WSAEINTR:
    case WSAEFAULT:
    case WSAEINVAL:
    case WSAEINPROGRESS:
    case WSAENOTSOCK:
    case WSAEMSGSIZE:
    case WSAEOPNOTSUPP:
    case WSAEAFNOSUPPORT:
    case WSAEADDRINUSE:
    case WSAEISCONN:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
        return {skErrInternal, "Unexpected internal error in component"};
    case WSAENETRESET:
    case WSAENOBUFS:
        return {skErrGeneralWinsock, "General Winsock Error"};
    case WSAECONNABORTED:
        return {skErrConnectionAborted, "Connection aborted due to timeout or other failure"};
    case WSAECONNRESET:
        return {skErrConnectionReset, "Connection reset by remote side"};
    case WSAETIMEDOUT:
        return {skErrTimeout, "timeout"};
    case WSAEMFILE:
        return {skErrOutOfSockets, "Out of sockets"};
    case WSAENETUNREACH:
        return {skErrNetworkUnreachable, "Network unreachable"};
    case WSAEADDRNOTAVAIL:
        return {skErrAddressNotAvailable, "Address not available"};
    case WSAECONNREFUSED:
        return {skErrConnectionRefused, "Connection Refused"};
    // The four name lookup failures share one code, so a temporary one (WSATRY_AGAIN) looks the
    // same as a host that does not exist.
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
        return {skErrAddressResolution, "Address resolution error"};
    case WSAEHOSTUNREACH:
        return {skErrHostUnreachable, "Host Unreachable"};
    // Zero lands here too and would be reported as an unknown error, not as skErrNone, so callers
    // must check for success first.
    default:
        return {skErrUnknown, "Unknown Error"};
    }
}
