/*
 * Loads the sockets library by name and fills a table of typed function pointers by ordinal. Api()
 * does so once and shares the table, and the session and address helpers call through it, so they
 * exercise the loaded library and not libc.
 */
#include "winsock_api.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fn comes from the field, so the cast follows the declared signature. Nothing checks the number
// against the field: each pair must agree with WINSOCK_ENTRIES.
template <typename Fn>
void Bind(HMODULE m, std::uint16_t ordinal, Fn& fn)
{
    fn = reinterpret_cast<Fn>(GetProcAddress(m, ordinal));
}

} // namespace

WinsockApi LoadWinsockApi(const char* name)
{
    WinsockApi a;
    a.module = LoadLibraryA(name);
    // Every entry pointer is still null here, so callers must test `module` first.
    if (!a.module)
        return a;
    Bind(a.module, 1, a.accept);
    Bind(a.module, 2, a.bind);
    Bind(a.module, 3, a.closesocket);
    Bind(a.module, 4, a.connect);
    Bind(a.module, 6, a.getsockname);
    Bind(a.module, 8, a.htonl);
    Bind(a.module, 9, a.htons);
    Bind(a.module, 10, a.inet_addr);
    Bind(a.module, 11, a.inet_ntoa);
    Bind(a.module, 12, a.ioctlsocket);
    Bind(a.module, 13, a.listen);
    Bind(a.module, 14, a.ntohl);
    Bind(a.module, 15, a.ntohs);
    Bind(a.module, 16, a.recv);
    Bind(a.module, 19, a.send);
    Bind(a.module, 22, a.shutdown);
    Bind(a.module, 23, a.socket);
    Bind(a.module, 52, a.gethostbyname);
    Bind(a.module, 57, a.gethostname);
    Bind(a.module, 101, a.WSAAsyncSelect);
    Bind(a.module, 103, a.WSAAsyncGetHostByName);
    Bind(a.module, 108, a.WSACancelAsyncRequest);
    Bind(a.module, 111, a.WSAGetLastError);
    Bind(a.module, 112, a.WSASetLastError);
    Bind(a.module, 115, a.WSAStartup);
    Bind(a.module, 116, a.WSACleanup);
    return a;
}

const WinsockApi& Api()
{
    static const WinsockApi api = LoadWinsockApi("WSOCK32.DLL");
    // Tested on each call, not only at the first load, so every test that asks for the table is
    // marked failed.
    if (!api.module)
        ADD_FAILURE() << "WSOCK32.DLL did not load";
    return api;
}

WinsockSession::WinsockSession()
{
    winsock::WSADATA data;
    EXPECT_EQ(Api().WSAStartup(0x0101, &data), 0);
}

WinsockSession::~WinsockSession() { EXPECT_EQ(Api().WSACleanup(), 0); }

winsock::sockaddr_in LoopbackAddress(std::uint16_t port)
{
    winsock::sockaddr_in a{};
    a.sin_family = winsock::AF_INET;
    a.sin_port = Api().htons(port);
    // inet_addr already answers in network order, so no htonl follows.
    a.sin_addr.s_addr = Api().inet_addr("127.0.0.1");
    return a;
}
