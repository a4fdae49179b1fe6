// The sockets of ours, by handle. A handle not in the table is not a socket.
#pragma once

#include "socket.h"

#include <memory>

namespace wsock32 {

// How many sockets may be open at once; WSAStartup reports it as iMaxSockets.
constexpr u_short kMaxSockets = 32767;

// Registers a new socket over `fd` (which it then owns); INVALID_SOCKET
// when kMaxSockets are open.
SOCKET AddSocket(int fd, bool connected = false);
std::shared_ptr<TcpSocket> FindSocket(SOCKET handle);
// The same without a lock while the table has not changed since this
// thread's last call. The socket stays alive until the thread's next call,
// so one entry's work may use it but must not look up another socket.
TcpSocket* FindSocketCached(SOCKET handle);
// Removes the socket from the table and gives it to the caller to close.
std::shared_ptr<TcpSocket> TakeSocket(SOCKET handle);
void CloseAllSockets();

} // namespace wsock32
