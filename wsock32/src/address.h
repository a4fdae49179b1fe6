// Converting socket addresses between the Windows records and POSIX ones.
#pragma once

#include "entries.h"

#include <netinet/in.h>

namespace wsock32 {

// 0, or the Windows Sockets error for an unusable address.
int ToPosix(const winsock::sockaddr* from, int length, ::sockaddr_in& to);
// 0, or WSAEFAULT when `length` is too small for a sockaddr_in.
int FromPosix(const ::sockaddr_in& from, winsock::sockaddr* to, int* length);

} // namespace wsock32
