// The listening side: bind, listen, FD_ACCEPT and accept.
#include "event_log.h"

#include "loopback.h"
#include "pump.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace winsock;
using namespace std::chrono_literals;

using Listen = WinsockTest;

// Runs one accept from both ends, with the library as the listener and a plain POSIX socket as the
// client. The client connects to loopback and yields -1 on failure, with its descriptor already
// closed. The test binds, reads back the port, listens and asks for events before connecting, so
// the connection is announced by message. It then moves two bytes each way over the accepted
// socket.
int ConnectPosix(std::uint16_t port)
{
    int fd = ::socket(AF_INET, ::SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Listen, AcceptedSocketsTakeTheListenersNotifications)
{
    SOCKET l = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    // Port 0 lets the system pick a free one, so runs don't collide; getsockname below tells which
    // it was.
    auto any = LoopbackAddress(0);
    ASSERT_EQ(ws.bind(l, reinterpret_cast<const winsock::sockaddr*>(&any), sizeof any), 0);
    winsock::sockaddr_in bound{};
    int length = sizeof bound;
    ASSERT_EQ(ws.getsockname(l, reinterpret_cast<winsock::sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(bound.sin_addr.s_addr, ws.inet_addr("127.0.0.1"));
    // Parenthesised: <netinet/in.h> makes ntohs a macro.
    const std::uint16_t port = (ws.ntohs)(bound.sin_port);
    ASSERT_NE(port, 0);
    ASSERT_EQ(ws.listen(l, 4), 0);
    ASSERT_EQ(ws.WSAAsyncSelect(l, log.hwnd(), kSocketMsg, FD_ACCEPT | FD_READ | FD_CLOSE), 0);

    // WSAAsyncSelect has made the listener non-blocking, so with no client yet accept returns at
    // once instead of waiting.
    EXPECT_EQ(ws.accept(l, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEWOULDBLOCK);
    Fd client(ConnectPosix(port));
    ASSERT_GE(client.get(), 0);
    ASSERT_TRUE(log.waitFor(l, FD_ACCEPT));
    winsock::sockaddr_in from{};
    length = sizeof from;
    SOCKET a = ws.accept(l, reinterpret_cast<winsock::sockaddr*>(&from), &length);
    ASSERT_NE(a, INVALID_SOCKET);
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(from.sin_addr.s_addr, ws.inet_addr("127.0.0.1"));

    WriteAll(client.get(), "hi");
    // No WSAAsyncSelect was called for the accepted socket: its window, message and mask come from
    // the listener.
    ASSERT_TRUE(log.waitFor(a, FD_READ));
    char buf[4] = {};
    EXPECT_EQ(ws.recv(a, buf, sizeof buf, 0), 2);
    EXPECT_STREQ(buf, "hi");
    ASSERT_EQ(ws.send(a, "yo", 2, 0), 2);
    std::string reply;
    // The zero timeout keeps the event loop turning between reads, and appending copes with a
    // reply that arrives in pieces.
    ASSERT_TRUE(PumpUntil([&] { reply += ReadAvailable(client.get(), 0); return reply.size() >= 2; }, 2s));
    EXPECT_EQ(reply, "yo");
    EXPECT_EQ(log.count(l, FD_ACCEPT), 1);
}

} // namespace
