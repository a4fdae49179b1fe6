// The ordinal table: the library's only exported symbol.
#include "entries.h"
#include "platform/library.h"
#include "socket.h"

#ifndef WSOCK32_LINGER_LIMIT_MS
#define WSOCK32_LINGER_LIMIT_MS 10000
#endif

namespace wsock32 {
const int kLingerLimitMs = WSOCK32_LINGER_LIMIT_MS;
} // namespace wsock32

namespace {

template <typename Fn>
FARPROC P(Fn fn)
{
    return reinterpret_cast<FARPROC>(fn);
}

} // namespace

// Each entry is checked against its published signature.
#define ENTRY(ordinal, type, fn) OrdinalExport{ordinal, P(static_cast<winsock::type>(&wsock32::fn))}

extern "C" __attribute__((visibility("default"))) const OrdinalExport skrivo_ordinal_exports[] = {
    ENTRY(1, accept_t, Accept),
    ENTRY(2, bind_t, Bind),
    ENTRY(3, closesocket_t, CloseSocket),
    ENTRY(4, connect_t, Connect),
    ENTRY(5, getpeername_t, GetPeerName),
    ENTRY(6, getsockname_t, GetSockName),
    ENTRY(7, getsockopt_t, GetSockOpt),
    ENTRY(8, htonl_t, HtoNl),
    ENTRY(9, htons_t, HtoNs),
    ENTRY(10, inet_addr_t, InetAddr),
    ENTRY(11, inet_ntoa_t, InetNtoa),
    ENTRY(12, ioctlsocket_t, IoctlSocket),
    ENTRY(13, listen_t, Listen),
    ENTRY(14, ntohl_t, NtoHl),
    ENTRY(15, ntohs_t, NtoHs),
    ENTRY(16, recv_t, Recv),
    ENTRY(17, recvfrom_t, RecvFrom),
    ENTRY(18, select_t, Select),
    ENTRY(19, send_t, Send),
    ENTRY(20, sendto_t, SendTo),
    ENTRY(21, setsockopt_t, SetSockOpt),
    ENTRY(22, shutdown_t, Shutdown),
    ENTRY(23, socket_t, Socket),
    ENTRY(51, gethostbyaddr_t, GetHostByAddr),
    ENTRY(52, gethostbyname_t, GetHostByName),
    ENTRY(53, getprotobyname_t, GetProtoByName),
    ENTRY(54, getprotobynumber_t, GetProtoByNumber),
    ENTRY(55, getservbyname_t, GetServByName),
    ENTRY(56, getservbyport_t, GetServByPort),
#ifndef WSOCK32_OMIT_GETHOSTNAME
    ENTRY(57, gethostname_t, GetHostName),
#endif
    ENTRY(101, WSAAsyncSelect_t, AsyncSelect),
    ENTRY(102, WSAAsyncGetHostByAddr_t, AsyncGetHostByAddr),
    ENTRY(103, WSAAsyncGetHostByName_t, AsyncGetHostByName),
    ENTRY(104, WSAAsyncGetProtoByNumber_t, AsyncGetProtoByNumber),
    ENTRY(105, WSAAsyncGetProtoByName_t, AsyncGetProtoByName),
    ENTRY(106, WSAAsyncGetServByPort_t, AsyncGetServByPort),
    ENTRY(107, WSAAsyncGetServByName_t, AsyncGetServByName),
    ENTRY(108, WSACancelAsyncRequest_t, CancelAsyncRequest),
    ENTRY(109, WSASetBlockingHook_t, SetBlockingHook),
    ENTRY(110, WSAUnhookBlockingHook_t, UnhookBlockingHook),
    ENTRY(111, WSAGetLastError_t, GetLastError),
    ENTRY(112, WSASetLastError_t, SetLastError),
    ENTRY(113, WSACancelBlockingCall_t, CancelBlockingCall),
    ENTRY(114, WSAIsBlocking_t, IsBlocking),
    ENTRY(115, WSAStartup_t, Startup),
    ENTRY(116, WSACleanup_t, Cleanup),
    OrdinalExport{0, nullptr},
};
