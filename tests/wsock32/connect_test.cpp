// Connecting, in both modes, and the socket's life around it.
#include "event_log.h"

#include "loopback.h"
#include "pump.h"

#include <sys/socket.h>

#include <string>

namespace {

using namespace winsock;
using namespace std::chrono_literals;

using Connect = WinsockTest;

// Returns connect's own result and leaves the error code for the caller to read. The length can
// differ from the real size, to try an address that is cut short.
int ConnectTo(const WinsockApi& ws, SOCKET s, const winsock::sockaddr_in& to, int length = sizeof(winsock::sockaddr_in))
{
    return ws.connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), length);
}

TEST_F(Connect, AsyncConnectAnnouncesConnectThenWrite)
{
    LoopbackListener listener;
    SOCKET s = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(ws.WSAAsyncSelect(s, log.hwnd(), kSocketMsg, kAllEvents), 0);
    // WSAAsyncSelect has made the socket non-blocking, so connect returns at once and
    // WSAEWOULDBLOCK means only that the attempt is under way; its outcome comes as a message.
    EXPECT_EQ(ConnectTo(ws, s, LoopbackAddress(listener.port())), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEWOULDBLOCK);
    Fd peer(listener.accept());
    ASSERT_GE(peer.get(), 0);
    ASSERT_TRUE(log.waitFor(s, FD_WRITE));
    // FD_WRITE is already here. The extra time lets a stray or repeated notification arrive, so
    // that the exact comparison below can catch it.
    PumpFor(50ms);
    EXPECT_EQ(log.events(s), (std::vector<int>{FD_CONNECT, FD_WRITE}));
    EXPECT_EQ(log.errorOf(s, FD_CONNECT), 0);
    EXPECT_EQ(log.errorOf(s, FD_WRITE), 0);
    // A second connect on a connected socket.
    EXPECT_EQ(ConnectTo(ws, s, LoopbackAddress(listener.port())), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEISCONN);
}

TEST_F(Connect, RefusedConnectReportsConnRefusedInFdConnect)
{
    const auto port = UnusedLoopbackPort();
    SOCKET s = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    ASSERT_EQ(ws.WSAAsyncSelect(s, log.hwnd(), kSocketMsg, kAllEvents), 0);
    int r = ConnectTo(ws, s, LoopbackAddress(port));
    ASSERT_EQ(r, SOCKET_ERROR);
    ASSERT_EQ(ws.WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(log.waitFor(s, FD_CONNECT));
    PumpFor(50ms);
    // A failed attempt gives FD_CONNECT alone, with the reason in its error part. No FD_WRITE may
    // follow, and the send below shows that the socket is left unconnected.
    EXPECT_EQ(log.events(s), std::vector<int>{FD_CONNECT});
    EXPECT_EQ(log.errorOf(s, FD_CONNECT), WSAECONNREFUSED);
    EXPECT_EQ(ws.send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAENOTCONN);
}

TEST_F(Connect, BlockingConnectWaitsForTheAnswer)
{
    LoopbackListener listener;
    SOCKET s = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    // Without WSAAsyncSelect the socket still blocks, so 0 means that the connection stands.
    // Accepting afterwards on the same thread works because the kernel completes the handshake for
    // a listening socket by itself.
    ASSERT_EQ(ConnectTo(ws, s, LoopbackAddress(listener.port())), 0);
    Fd peer(listener.accept());
    ASSERT_GE(peer.get(), 0);
    EXPECT_EQ(ws.send(s, "hello", 5, 0), 5);
    EXPECT_EQ(ReadExactly(peer.get(), 5), "hello");

    SOCKET refused = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    // In this mode the refusal is the call's own error, where the asynchronous test gets it inside
    // FD_CONNECT.
    EXPECT_EQ(ConnectTo(ws, refused, LoopbackAddress(UnusedLoopbackPort())), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_TRUE(log.messages().empty()) << "blocking sockets post nothing";
}

TEST_F(Connect, BadArgumentsGetTheWindowsErrors)
{
    SOCKET s = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    // Each of these addresses departs from a usable one in a single field, so that the error can
    // be put down to that field.
    auto any = LoopbackAddress(25);
    any.sin_addr.s_addr = 0;
    auto noPort = LoopbackAddress(0);
    auto otherFamily = LoopbackAddress(25);
    otherFamily.sin_family = 23;
    struct Case {
        const char* what;
        SOCKET socket;
        winsock::sockaddr_in to;
        int length;
        int error;
    };
    // The first three cases vary the address, the fourth passes 8 as the length of a 16-byte
    // structure, and the last has a handle that no socket call returned. The others share s, so
    // each must be refused before a connection attempt starts, or it could disturb the next.
    const Case cases[] = {
        {"address 0.0.0.0", s, any, sizeof any, WSAEADDRNOTAVAIL},
        {"port 0", s, noPort, sizeof noPort, WSAEADDRNOTAVAIL},
        {"other family", s, otherFamily, sizeof otherFamily, WSAEAFNOSUPPORT},
        {"short address", s, LoopbackAddress(25), 8, WSAEFAULT},
        {"not a socket", 0x7fff0000, LoopbackAddress(25), 16, WSAENOTSOCK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectTo(ws, c.socket, c.to, c.length), SOCKET_ERROR) << c.what;
        EXPECT_EQ(ws.WSAGetLastError(), c.error) << c.what;
    }
    // The length is right here, which leaves the null pointer as the only cause.
    EXPECT_EQ(ws.connect(s, nullptr, 16), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEFAULT);

    struct SocketCase {
        int af, type, protocol, error;
    };
    // Each triple fails one argument later than the one before: 23 as the family, then type 2
    // under family 2, then protocol 17 under type 1. The check after the loop shows that 2, 1, 6
    // is accepted.
    for (const auto& c : {SocketCase{23, 1, 0, WSAEAFNOSUPPORT}, SocketCase{2, 2, 0, WSAESOCKTNOSUPPORT},
                          SocketCase{2, 1, 17, WSAEPROTONOSUPPORT}}) {
        EXPECT_EQ(ws.socket(c.af, c.type, c.protocol), INVALID_SOCKET);
        EXPECT_EQ(ws.WSAGetLastError(), c.error) << c.af << "/" << c.type << "/" << c.protocol;
    }
    EXPECT_NE(ws.socket(2, 1, 6), INVALID_SOCKET) << "IPPROTO_TCP is the stream protocol";
}

TEST_F(Connect, ClosesocketForgetsTheHandleAndClearsTheError)
{
    SOCKET s = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    // An old error is planted first, so that the 0 read below proves that closesocket cleared it
    // and not merely that none was set.
    ws.WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(ws.closesocket(s), 0);
    EXPECT_EQ(ws.WSAGetLastError(), 0);
    EXPECT_EQ(ws.closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(ws.send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAENOTSOCK);
    // Descriptors that are not ours are not sockets either.
    EXPECT_EQ(ws.closesocket(0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAENOTSOCK);
    // New sockets get new handles.
    SOCKET again = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    // The kernel hands out the lowest free descriptor, so a handle that was simply the descriptor
    // could repeat here. A caller still holding the old handle would then act on the new socket.
    EXPECT_NE(again, s);
}

TEST_F(Connect, NothingIsPostedAfterClosesocket)
{
    LoopbackListener listener;
    SOCKET s = ConnectAsync(listener.port());
    ASSERT_NE(s, INVALID_SOCKET);
    Fd peer(listener.accept());
    // Lets everything the connect itself causes arrive first, so that a later difference from this
    // list can only come from what the peer does next.
    PumpFor(50ms);
    const auto before = log.events(s);
    ASSERT_EQ(ws.closesocket(s), 0);
    // On an open socket this data and the end of stream after it would bring FD_READ and FD_CLOSE.
    WriteAll(peer.get(), "late data");
    ::shutdown(peer.get(), SHUT_WR);
    PumpFor(200ms);
    EXPECT_EQ(log.events(s), before);
}

TEST_F(Connect, NewSelectReplacesTheOldOneAndZeroStopsNotifications)
{
    LoopbackListener listener;
    SOCKET s = ConnectAsync(listener.port());
    ASSERT_NE(s, INVALID_SOCKET);
    Fd peer(listener.accept());
    // A mask of 0 cancels the notifications but keeps the connection, so the text written next
    // waits in the socket unread.
    ASSERT_EQ(ws.WSAAsyncSelect(s, log.hwnd(), kSocketMsg, 0), 0);
    WriteAll(peer.get(), "waiting");
    PumpFor(200ms);
    EXPECT_EQ(log.count(s, FD_READ), 0);

    // Data already waiting is announced to the new window at once.
    EventLog other;
    // The text came before this call, so the library must look at what is already waiting and not
    // rely on a new arrival.
    ASSERT_EQ(ws.WSAAsyncSelect(s, other.hwnd(), kSocketMsg, FD_READ), 0);
    ASSERT_TRUE(other.waitFor(s, FD_READ));
    EXPECT_EQ(log.count(s, FD_READ), 0);
    EXPECT_EQ(other.count(s, FD_WRITE), 0) << "FD_WRITE was not asked for";

    // Events are asked for here with no window to post them to, unlike the call above whose mask
    // was 0.
    EXPECT_EQ(ws.WSAAsyncSelect(s, 0, kSocketMsg, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEINVAL);
}

} // namespace
