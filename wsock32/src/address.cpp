/*
 * Copies IPv4 addresses between the two record layouts, checking pointers and length before
 * touching either side. Ports and addresses stay in network order throughout, so nothing is
 * swapped.
 */
#include "address.h"

#include <cstring>

namespace wsock32 {

int ToPosix(const winsock::sockaddr* from, int length, ::sockaddr_in& to)
{
    if (!from || length < static_cast<int>(sizeof(winsock::sockaddr_in)))
        return WSAEFAULT;
    winsock::sockaddr_in in;
    std::memcpy(&in, from, sizeof in);
    if (in.sin_family != AF_INET)
        return WSAEAFNOSUPPORT;
    // Reached only after every check, so a refused address leaves `to` unchanged.
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = in.sin_port;
    to.sin_addr.s_addr = in.sin_addr.s_addr;
    return 0;
}

int FromPosix(const ::sockaddr_in& from, winsock::sockaddr* to, int* length)
{
    if (!to || !length || *length < static_cast<int>(sizeof(winsock::sockaddr_in)))
        return WSAEFAULT;
    winsock::sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = from.sin_port;
    out.sin_addr.s_addr = from.sin_addr.s_addr;
    // Copied bytewise because `to` may not be aligned for sockaddr_in.
    std::memcpy(to, &out, sizeof out);
    *length = sizeof out;
    return 0;
}

} // namespace wsock32
