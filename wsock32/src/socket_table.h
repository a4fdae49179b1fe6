// The sockets of ours, by handle. A handle not in the table is not a socket.
#pragma once

#include "socket.h"

#include <memory>

namespace wsock32 {

// Registers a new socket over `fd` (which it then owns); INVALID_SOCKET
// when the table is full.
SOCKET AddSocket(int fd, bool connected = false);
std::shared_ptr<TcpSocket> FindSocket(SOCKET handle);
// Removes the socket from the table and gives it to the caller to close.
std::shared_ptr<TcpSocket> TakeSocket(SOCKET handle);
void CloseAllSockets();

} // namespace wsock32
