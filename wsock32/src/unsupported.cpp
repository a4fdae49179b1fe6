// Entries the program does not use: present in the table, answering that the
// operation is not supported (null records, zero handles), or trivially.
#include "entries.h"
#include "errors.h"

namespace wsock32 {

namespace {

template <typename T>
T Unsupported(T none)
{
    SetError(WSAEOPNOTSUPP);
    return none;
}

} // namespace

int GetSockOpt(SOCKET, int, int, char*, int*) { return Fail(WSAEOPNOTSUPP); }
int SetSockOpt(SOCKET, int, int, const char*, int) { return Fail(WSAEOPNOTSUPP); }
int Select(int, winsock::fd_set*, winsock::fd_set*, winsock::fd_set*, const winsock::timeval*)
{
    return Fail(WSAEOPNOTSUPP);
}

winsock::hostent* GetHostByAddr(const char*, int, int) { return Unsupported<winsock::hostent*>(nullptr); }
winsock::protoent* GetProtoByName(const char*) { return Unsupported<winsock::protoent*>(nullptr); }
winsock::protoent* GetProtoByNumber(int) { return Unsupported<winsock::protoent*>(nullptr); }
winsock::servent* GetServByName(const char*, const char*) { return Unsupported<winsock::servent*>(nullptr); }
winsock::servent* GetServByPort(int, const char*) { return Unsupported<winsock::servent*>(nullptr); }

HANDLE AsyncGetHostByAddr(HWND, u_int, const char*, int, int, char*, int) { return Unsupported<HANDLE>(0); }
HANDLE AsyncGetProtoByNumber(HWND, u_int, int, char*, int) { return Unsupported<HANDLE>(0); }
HANDLE AsyncGetProtoByName(HWND, u_int, const char*, char*, int) { return Unsupported<HANDLE>(0); }
HANDLE AsyncGetServByPort(HWND, u_int, int, const char*, char*, int) { return Unsupported<HANDLE>(0); }
HANDLE AsyncGetServByName(HWND, u_int, const char*, const char*, char*, int) { return Unsupported<HANDLE>(0); }

// No blocking hooks here: blocking calls block in the kernel.
FARPROC SetBlockingHook(FARPROC) { return Unsupported<FARPROC>(nullptr); }
int UnhookBlockingHook() { return Fail(WSAEOPNOTSUPP); }
int CancelBlockingCall() { return Fail(WSAEOPNOTSUPP); }
BOOL IsBlocking() { return 0; }

} // namespace wsock32
