// The Windows Sockets 1.1 interface as the project's sockets library exports
// it: Windows types and record layouts, Windows error numbers, and the
// signature of each of the 46 entries published by ordinal. Header only:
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

constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;
constexpr u_long INADDR_NONE = 0xFFFFFFFFu;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int MAXGETHOSTSTRUCT = 1024;

constexpr std::int32_t FD_READ = 0x01;
constexpr std::int32_t FD_WRITE = 0x02;
constexpr std::int32_t FD_OOB = 0x04;
constexpr std::int32_t FD_ACCEPT = 0x08;
constexpr std::int32_t FD_CONNECT = 0x10;
constexpr std::int32_t FD_CLOSE = 0x20;

// Error numbers, Windows Sockets numbering.
constexpr int WSABASEERR = 10000;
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
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct in_addr {
    u_long s_addr; // network byte order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    std::int16_t sin_family;
    u_short sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

// Pointers point into the buffer the record was written to.
struct hostent {
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list;
};

struct protoent {
    char* p_name;
    char** p_aliases;
    std::int16_t p_proto;
};

struct servent {
    char* s_name;
    char** s_aliases;
    std::int16_t s_port;
    char* s_proto;
};

constexpr int kFdSetSize = 64; // FD_SETSIZE; the name is a libc macro
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[kFdSetSize];
};

struct timeval {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    u_short iMaxSockets;
    u_short iMaxUdpDg;
    char* lpVendorInfo;
};

// Entry signatures, by ordinal.
using accept_t = SOCKET (*)(SOCKET, sockaddr*, int*);                                  // 1
using bind_t = int (*)(SOCKET, const sockaddr*, int);                                  // 2
using closesocket_t = int (*)(SOCKET);                                                 // 3
using connect_t = int (*)(SOCKET, const sockaddr*, int);                               // 4
using getpeername_t = int (*)(SOCKET, sockaddr*, int*);                                // 5
using getsockname_t = int (*)(SOCKET, sockaddr*, int*);                                // 6
using getsockopt_t = int (*)(SOCKET, int, int, char*, int*);                           // 7
using htonl_t = u_long (*)(u_long);                                                    // 8
using htons_t = u_short (*)(u_short);                                                  // 9
using inet_addr_t = u_long (*)(const char*);                                           // 10
using inet_ntoa_t = char* (*)(in_addr);                                                // 11
using ioctlsocket_t = int (*)(SOCKET, std::int32_t, u_long*);                          // 12
using listen_t = int (*)(SOCKET, int);                                                 // 13
using ntohl_t = u_long (*)(u_long);                                                    // 14
using ntohs_t = u_short (*)(u_short);                                                  // 15
using recv_t = int (*)(SOCKET, char*, int, int);                                       // 16
using recvfrom_t = int (*)(SOCKET, char*, int, int, sockaddr*, int*);                  // 17
using select_t = int (*)(int, fd_set*, fd_set*, fd_set*, const timeval*);              // 18
using send_t = int (*)(SOCKET, const char*, int, int);                                 // 19
using sendto_t = int (*)(SOCKET, const char*, int, int, const sockaddr*, int);         // 20
using setsockopt_t = int (*)(SOCKET, int, int, const char*, int);                      // 21
using shutdown_t = int (*)(SOCKET, int);                                               // 22
using socket_t = SOCKET (*)(int, int, int);                                            // 23
using gethostbyaddr_t = hostent* (*)(const char*, int, int);                           // 51
using gethostbyname_t = hostent* (*)(const char*);                                     // 52
using getprotobyname_t = protoent* (*)(const char*);                                   // 53
using getprotobynumber_t = protoent* (*)(int);                                         // 54
using getservbyname_t = servent* (*)(const char*, const char*);                        // 55
using getservbyport_t = servent* (*)(int, const char*);                                // 56
using gethostname_t = int (*)(char*, int);                                             // 57
using WSAAsyncSelect_t = int (*)(SOCKET, HWND, u_int, std::int32_t);                   // 101
using WSAAsyncGetHostByAddr_t = HANDLE (*)(HWND, u_int, const char*, int, int, char*, int); // 102
using WSAAsyncGetHostByName_t = HANDLE (*)(HWND, u_int, const char*, char*, int);      // 103
using WSAAsyncGetProtoByNumber_t = HANDLE (*)(HWND, u_int, int, char*, int);           // 104
using WSAAsyncGetProtoByName_t = HANDLE (*)(HWND, u_int, const char*, char*, int);     // 105
using WSAAsyncGetServByPort_t = HANDLE (*)(HWND, u_int, int, const char*, char*, int); // 106
using WSAAsyncGetServByName_t = HANDLE (*)(HWND, u_int, const char*, const char*, char*, int); // 107
using WSACancelAsyncRequest_t = int (*)(HANDLE);                                       // 108
using WSASetBlockingHook_t = FARPROC (*)(FARPROC);                                     // 109
using WSAUnhookBlockingHook_t = int (*)();                                             // 110
using WSAGetLastError_t = int (*)();                                                   // 111
using WSASetLastError_t = void (*)(int);                                               // 112
using WSACancelBlockingCall_t = int (*)();                                             // 113
using WSAIsBlocking_t = BOOL (*)();                                                    // 114
using WSAStartup_t = int (*)(WORD, WSADATA*);                                          // 115
using WSACleanup_t = int (*)();                                                        // 116

// WSAMAKESELECTREPLY / WSAGETSELECTEVENT and friends.
constexpr std::int32_t MakeSelectReply(int event, int error)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(error) << 16) | (static_cast<std::uint32_t>(event) & 0xFFFF));
}
constexpr int SelectEvent(std::int32_t lParam) { return static_cast<int>(static_cast<std::uint32_t>(lParam) & 0xFFFF); }
constexpr int SelectError(std::int32_t lParam) { return static_cast<int>(static_cast<std::uint32_t>(lParam) >> 16); }
constexpr std::int32_t MakeAsyncReply(int buflen, int error) { return MakeSelectReply(buflen, error); }

} // namespace winsock
