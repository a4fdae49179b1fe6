// The library loaded the way the program loads it, entries looked up by
// ordinal, plus a started session and a connected socket for the tests.
#pragma once

#include "wsock32/winsock.h"
#include "platform/library.h"

#include <cstdint>

struct WinsockApi {
    HMODULE module = 0;
    winsock::accept_t accept = nullptr;
    winsock::bind_t bind = nullptr;
    winsock::closesocket_t closesocket = nullptr;
    winsock::connect_t connect = nullptr;
    winsock::getsockname_t getsockname = nullptr;
    winsock::htons_t htons = nullptr;
    winsock::htonl_t htonl = nullptr;
    winsock::ntohs_t ntohs = nullptr;
    winsock::ntohl_t ntohl = nullptr;
    winsock::inet_addr_t inet_addr = nullptr;
    winsock::inet_ntoa_t inet_ntoa = nullptr;
    winsock::ioctlsocket_t ioctlsocket = nullptr;
    winsock::listen_t listen = nullptr;
    winsock::recv_t recv = nullptr;
    winsock::send_t send = nullptr;
    winsock::shutdown_t shutdown = nullptr;
    winsock::socket_t socket = nullptr;
    winsock::gethostbyname_t gethostbyname = nullptr;
    winsock::gethostname_t gethostname = nullptr;
    winsock::WSAAsyncSelect_t WSAAsyncSelect = nullptr;
    winsock::WSAAsyncGetHostByName_t WSAAsyncGetHostByName = nullptr;
    winsock::WSACancelAsyncRequest_t WSACancelAsyncRequest = nullptr;
    winsock::WSAGetLastError_t WSAGetLastError = nullptr;
    winsock::WSASetLastError_t WSASetLastError = nullptr;
    winsock::WSAStartup_t WSAStartup = nullptr;
    winsock::WSACleanup_t WSACleanup = nullptr;
};

// Loaded once per process, as "WSOCK32.DLL"; fails the test when it cannot.
const WinsockApi& Api();
// Another build of the library, by its name; `module` is 0 when it does not load.
WinsockApi LoadWinsockApi(const char* name);

// WSAStartup(1.1) for the scope; WSACleanup at its end.
class WinsockSession {
public:
    WinsockSession();
    ~WinsockSession();
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

winsock::sockaddr_in LoopbackAddress(std::uint16_t port);
