// The Windows Sockets 1.1 interface as the project's sockets library exports
// it: Windows types and record layouts, Windows error numbers, and the
// 46 entries published by ordinal with their signatures. Header only:
// users of the library load it at run time and never link against it.
#pragma once

#include "platform/messages.h"

#include <cstdint>

namespace winsock {

using SOCKET = std::uint32_t;
using u_char = std::uint8_t;
using u_short = std::uint16_t;
using u_int = std::uint32_t;
using u_long = std::uint32_t; // 32 bits, as on Windows
using WORD = std::uint16_t;
using HANDLE = std::uint32_t; // asynchronous request handle; 0 is none
using BOOL = std::int32_t;
using FARPROC = void (*)();

// All 32 bits set, 0xFFFFFFFF. SOCKET is unsigned, so `s < 0` is never true; failure must be found
// by comparing with this value.
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;
constexpr u_long INADDR_NONE = 0xFFFFFFFFu;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
// GetHostByName keeps one record of this size per thread, so a later successful call on the same
// thread writes over the earlier answer.
constexpr int MAXGETHOSTSTRUCT = 1024;

// Single bits, so WSAAsyncSelect takes a set of them joined with |: FD_READ | FD_CLOSE is 0x21. A
// notification carries one of them back in the low half of lParam, where SelectEvent reads it.
constexpr std::int32_t FD_READ = 0x01;
constexpr std::int32_t FD_WRITE = 0x02;
constexpr std::int32_t FD_OOB = 0x04;
constexpr std::int32_t FD_ACCEPT = 0x08;
constexpr std::int32_t FD_CONNECT = 0x10;
constexpr std::int32_t FD_CLOSE = 0x20;

// Error numbers, Windows Sockets numbering.
constexpr int WSABASEERR = 10000;
// Up to WSAEHOSTUNREACH these are WSABASEERR plus the BSD errno numbers, which differ from
// Linux's: would-block is 35 there and 11 on Linux. Adding the base to a Linux errno therefore
// gives wrong numbers; FromErrno maps them by name.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
// GetHostByName tests for this before it looks at its argument, so a null name before startup
// gives 10093 and not WSAEFAULT.
constexpr int WSANOTINITIALISED = 10093;
// Look-up results, which have no errno behind them: FromErrno never returns these four.
// GetHostByName passes on the error of its answer unchanged.
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// A record of its own even with one member, because inet_ntoa takes it by value and its signature
// needs the type.
struct in_addr {
    u_long s_addr; // network byte order
};

// The generic form has the same 16 bytes as sockaddr_in, 2 + 14, but needs only 2-byte alignment
// where sockaddr_in needs 4. ToPosix and FromPosix therefore copy bytes instead of casting the
// pointer.
struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    // Signed here and unsigned in sockaddr, but 2 bytes at offset 0 in both, so the family is
    // found in the same place. It is in host byte order, unlike the port and address.
    std::int16_t sin_family;
    u_short sin_port; // network byte order
    in_addr sin_addr;
    // Padding that brings 2 + 2 + 4 up to 16 bytes. FromPosix writes zeros here and ToPosix
    // ignores it.
    char sin_zero[8];
};
// ToPosix and FromPosix refuse lengths below this size, so a larger record would turn away callers
// that pass 16.
static_assert(sizeof(sockaddr_in) == 16);

// Pointers point into the buffer the record was written to.
struct hostent {
    char* h_name;
    // Both pointer lists end with a null pointer and carry no count.
    char** h_aliases;
    // This and h_length are 16 bits, where libc's hostent has int, so a libc record must be
    // converted member by member and never cast.
    std::int16_t h_addrtype;
    std::int16_t h_length;
    // Each item is h_length raw bytes in network order, not text.
    char** h_addr_list;
};

struct protoent {
    char* p_name;
    char** p_aliases;
    // In host byte order, and narrower than the int in libc's protoent.
    std::int16_t p_proto;
};

struct servent {
    char* s_name;
    char** s_aliases;
    // Network byte order in a signed field: on a little-endian machine port 443 (0x01BB) is held
    // as 0xBB01 and reads as negative until it goes through ntohs as a u_short.
    std::int16_t s_port;
    char* s_proto;
};

constexpr int kFdSetSize = 64; // FD_SETSIZE; the name is a libc macro
// A counted list, not the bit mask POSIX uses: only the first fd_count items mean anything. The
// capacity bounds how many sockets fit, not how large their numbers may be.
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[kFdSetSize];
};

// Both fields are 32 bits, while libc's are wider on 64-bit Linux, so a pointer to one cannot
// stand for the other.
struct timeval {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

// These two lengths leave out the ending zero; the arrays in WSADATA add 1 for it.
constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

// Member order and sizes are the layout callers rely on. The odd lengths 257 and 129 add up to
// 386, so iMaxSockets falls at offset 390 with no padding before it.
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    u_short iMaxSockets;
    u_short iMaxUdpDg;
    char* lpVendorInfo;
};

// The 46 entries published by ordinal, one row each: ordinal, Windows name,
// the library's own name for it, return type and parameters. Everything that
// lists the entries (signatures, ordinals, the library's export table, the
// component's table) is made from these rows.
#define WINSOCK_ENTRIES(X) \
    X(1, accept, Accept, SOCKET, (SOCKET, sockaddr*, int*))                                                        \
    X(2, bind, Bind, int, (SOCKET, const sockaddr*, int))                                                          \
    X(3, closesocket, CloseSocket, int, (SOCKET))                                                                  \
    X(4, connect, Connect, int, (SOCKET, const sockaddr*, int))                                                    \
    X(5, getpeername, GetPeerName, int, (SOCKET, sockaddr*, int*))                                                 \
    X(6, getsockname, GetSockName, int, (SOCKET, sockaddr*, int*))                                                 \
    X(7, getsockopt, GetSockOpt, int, (SOCKET, int, int, char*, int*))                                             \
    X(8, htonl, HtoNl, u_long, (u_long))                                                                           \
    X(9, htons, HtoNs, u_short, (u_short))                                                                         \
    X(10, inet_addr, InetAddr, u_long, (const char*))                                                              \
    X(11, inet_ntoa, InetNtoa, char*, (in_addr))                                                                   \
    X(12, ioctlsocket, IoctlSocket, int, (SOCKET, std::int32_t, u_long*))                                          \
    X(13, listen, Listen, int, (SOCKET, int))                                                                      \
    X(14, ntohl, NtoHl, u_long, (u_long))                                                                          \
    X(15, ntohs, NtoHs, u_short, (u_short))                                                                        \
    X(16, recv, Recv, int, (SOCKET, char*, int, int))                                                              \
    X(17, recvfrom, RecvFrom, int, (SOCKET, char*, int, int, sockaddr*, int*))                                     \
    X(18, select, Select, int, (int, fd_set*, fd_set*, fd_set*, const timeval*))                                   \
    X(19, send, Send, int, (SOCKET, const char*, int, int))                                                        \
    X(20, sendto, SendTo, int, (SOCKET, const char*, int, int, const sockaddr*, int))                              \
    X(21, setsockopt, SetSockOpt, int, (SOCKET, int, int, const char*, int))                                       \
    X(22, shutdown, Shutdown, int, (SOCKET, int))                                                                  \
    X(23, socket, Socket, SOCKET, (int, int, int))                                                                 \
    X(51, gethostbyaddr, GetHostByAddr, hostent*, (const char*, int, int))                                         \
    X(52, gethostbyname, GetHostByName, hostent*, (const char*))                                                   \
    X(53, getprotobyname, GetProtoByName, protoent*, (const char*))                                                \
    X(54, getprotobynumber, GetProtoByNumber, protoent*, (int))                                                    \
    X(55, getservbyname, GetServByName, servent*, (const char*, const char*))                                      \
    X(56, getservbyport, GetServByPort, servent*, (int, const char*))                                              \
    X(57, gethostname, GetHostName, int, (char*, int))                                                             \
    X(101, WSAAsyncSelect, AsyncSelect, int, (SOCKET, HWND, u_int, std::int32_t))                                  \
    X(102, WSAAsyncGetHostByAddr, AsyncGetHostByAddr, HANDLE, (HWND, u_int, const char*, int, int, char*, int))    \
    X(103, WSAAsyncGetHostByName, AsyncGetHostByName, HANDLE, (HWND, u_int, const char*, char*, int))              \
    X(104, WSAAsyncGetProtoByNumber, AsyncGetProtoByNumber, HANDLE, (HWND, u_int, int, char*, int))                \
    X(105, WSAAsyncGetProtoByName, AsyncGetProtoByName, HANDLE, (HWND, u_int, const char*, char*, int))            \
    X(106, WSAAsyncGetServByPort, AsyncGetServByPort, HANDLE, (HWND, u_int, int, const char*, char*, int))         \
    X(107, WSAAsyncGetServByName, AsyncGetServByName, HANDLE, (HWND, u_int, const char*, const char*, char*, int)) \
    X(108, WSACancelAsyncRequest, CancelAsyncRequest, int, (HANDLE))                                               \
    X(109, WSASetBlockingHook, SetBlockingHook, FARPROC, (FARPROC))                                                \
    X(110, WSAUnhookBlockingHook, UnhookBlockingHook, int, ())                                                     \
    X(111, WSAGetLastError, GetLastError, int, ())                                                                 \
    X(112, WSASetLastError, SetLastError, void, (int))                                                             \
    X(113, WSACancelBlockingCall, CancelBlockingCall, int, ())                                                     \
    X(114, WSAIsBlocking, IsBlocking, BOOL, ())                                                                    \
    X(115, WSAStartup, Startup, int, (WORD, WSADATA*))                                                             \
    X(116, WSACleanup, Cleanup, int, ())

// Entry signatures: accept_t for accept...
#define WINSOCK_SIGNATURE(ordinal, name, impl, result, params) using name##_t = result(*) params;
// The htons row becomes `using htons_t = u_short(*)(u_short);`. Type names in the rows are looked
// up inside this namespace, so sockaddr and hostent mean the records above even where libc's are
// declared too.
WINSOCK_ENTRIES(WINSOCK_SIGNATURE)
#undef WINSOCK_SIGNATURE

// Entry ordinals: Ordinal::accept for accept...
enum class Ordinal : std::uint16_t {
// The scoped enum keeps names such as accept from clashing with functions. Two rows with the same
// name fail to compile here, but a repeated number does not.
#define WINSOCK_ORDINAL(ordinal, name, impl, result, params) name = ordinal,
    WINSOCK_ENTRIES(WINSOCK_ORDINAL)
#undef WINSOCK_ORDINAL
};

// Every ordinal, in table order.
inline constexpr std::uint16_t kOrdinals[] = {
#define WINSOCK_ORDINAL(ordinal, name, impl, result, params) ordinal,
    WINSOCK_ENTRIES(WINSOCK_ORDINAL)
#undef WINSOCK_ORDINAL
};

// WSAMAKESELECTREPLY / WSAGETSELECTEVENT and friends.
constexpr std::int32_t MakeSelectReply(int event, int error)
{
    // The error goes in the high half and the event in the low: FD_CONNECT with WSAECONNREFUSED
    // (10061, 0x274D) gives 0x274D0010. The mask keeps a large or negative event out of the error
    // half, and the unsigned shift avoids signed overflow.
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(error) << 16) | (static_cast<std::uint32_t>(event) & 0xFFFF));
}
// 0x274D0010 gives 0x10, FD_CONNECT.
constexpr int SelectEvent(std::int32_t lParam) { return static_cast<int>(static_cast<std::uint32_t>(lParam) & 0xFFFF); }
// Shifting as unsigned brings in zeros, so an error half of 0x8000 or more stays positive;
// 0x274D0010 gives 10061.
constexpr int SelectError(std::int32_t lParam) { return static_cast<int>(static_cast<std::uint32_t>(lParam) >> 16); }
// The length takes the event's place, so only its low 16 bits survive: 1024 with no error gives
// 0x00000400.
constexpr std::int32_t MakeAsyncReply(int buflen, int error) { return MakeSelectReply(buflen, error); }

} // namespace winsock
