// The 46 entries, under names of their own: they are published only through
// the ordinal table (exports.cpp) and must not bind to libc's names.
//
// Include this before any POSIX header: those define AF_INET, SOCK_STREAM
// and INADDR_NONE as macros (with the same values), which would spoil the
// declarations in winsock.h. Records that exist on both sides (sockaddr_in,
// hostent...) are always written qualified, winsock:: or ::.
#pragma once

#include "wsock32/winsock.h"

namespace wsock32 {

using namespace winsock;
// The libc headers have their own, wider, u_long and friends.
using winsock::u_char;
using winsock::u_int;
using winsock::u_long;
using winsock::u_short;

SOCKET Accept(SOCKET s, winsock::sockaddr* addr, int* addrlen);
int Bind(SOCKET s, const winsock::sockaddr* name, int namelen);
int CloseSocket(SOCKET s);
int Connect(SOCKET s, const winsock::sockaddr* name, int namelen);
int GetPeerName(SOCKET s, winsock::sockaddr* name, int* namelen);
int GetSockName(SOCKET s, winsock::sockaddr* name, int* namelen);
int GetSockOpt(SOCKET s, int level, int optname, char* optval, int* optlen);
u_long HtoNl(u_long v);
u_short HtoNs(u_short v);
u_long InetAddr(const char* cp);
char* InetNtoa(winsock::in_addr in);
int IoctlSocket(SOCKET s, std::int32_t cmd, u_long* argp);
int Listen(SOCKET s, int backlog);
u_long NtoHl(u_long v);
u_short NtoHs(u_short v);
int Recv(SOCKET s, char* buf, int len, int flags);
int RecvFrom(SOCKET s, char* buf, int len, int flags, winsock::sockaddr* from, int* fromlen);
int Select(int nfds, winsock::fd_set* readfds, winsock::fd_set* writefds, winsock::fd_set* exceptfds, const winsock::timeval* timeout);
int Send(SOCKET s, const char* buf, int len, int flags);
int SendTo(SOCKET s, const char* buf, int len, int flags, const winsock::sockaddr* to, int tolen);
int SetSockOpt(SOCKET s, int level, int optname, const char* optval, int optlen);
int Shutdown(SOCKET s, int how);
SOCKET Socket(int af, int type, int protocol);

winsock::hostent* GetHostByAddr(const char* addr, int len, int type);
winsock::hostent* GetHostByName(const char* name);
winsock::protoent* GetProtoByName(const char* name);
winsock::protoent* GetProtoByNumber(int number);
winsock::servent* GetServByName(const char* name, const char* proto);
winsock::servent* GetServByPort(int port, const char* proto);
int GetHostName(char* name, int namelen);

int AsyncSelect(SOCKET s, HWND hwnd, u_int msg, std::int32_t events);
HANDLE AsyncGetHostByAddr(HWND hwnd, u_int msg, const char* addr, int len, int type, char* buf, int buflen);
HANDLE AsyncGetHostByName(HWND hwnd, u_int msg, const char* name, char* buf, int buflen);
HANDLE AsyncGetProtoByNumber(HWND hwnd, u_int msg, int number, char* buf, int buflen);
HANDLE AsyncGetProtoByName(HWND hwnd, u_int msg, const char* name, char* buf, int buflen);
HANDLE AsyncGetServByPort(HWND hwnd, u_int msg, int port, const char* proto, char* buf, int buflen);
HANDLE AsyncGetServByName(HWND hwnd, u_int msg, const char* name, const char* proto, char* buf, int buflen);
int CancelAsyncRequest(HANDLE handle);
FARPROC SetBlockingHook(FARPROC hook);
int UnhookBlockingHook();
int GetLastError();
void SetLastError(int error);
int CancelBlockingCall();
BOOL IsBlocking();
int Startup(WORD version, WSADATA* data);
int Cleanup();

} // namespace wsock32
