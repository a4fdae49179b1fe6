// FD_READ and FD_CLOSE: when they come, and what recv answers around them.
#include "event_log.h"

#include "loopback.h"
#include "pump.h"

#include <sys/socket.h>

#include <string>
#include <thread>

namespace {

using namespace winsock;
using namespace std::chrono_literals;

class ReadEvents : public ConnectedTest {
protected:
    std::string Recv(int max)
    {
        std::string buf(static_cast<std::size_t>(max), '\0');
        int n = ws.recv(s, buf.data(), max, 0);
        return n > 0 ? buf.substr(0, static_cast<std::size_t>(n)) : std::string();
    }
};

TEST_F(ReadEvents, FdReadWaitsForRecvAndComesBackWhileDataWaits)
{
    char buf[64];
    EXPECT_EQ(ws.recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEWOULDBLOCK);
    // That recv found nothing; data coming later is announced.
    WriteAll(peer.get(), "first");
    ASSERT_TRUE(log.waitFor(s, FD_READ));
    WriteAll(peer.get(), "second");
    PumpFor(150ms);
    EXPECT_EQ(log.count(s, FD_READ), 1) << "a second FD_READ before any recv";

    EXPECT_EQ(Recv(3), "fir");
    ASSERT_TRUE(log.waitFor(s, FD_READ, 2)) << "data still waits after recv";
    EXPECT_EQ(Recv(64), "stsecond");
    PumpFor(150ms);
    EXPECT_EQ(log.count(s, FD_READ), 2) << "nothing was left to announce";
    EXPECT_EQ(log.count(s, FD_CLOSE), 0);
}

TEST_F(ReadEvents, PeekLeavesTheDataAndFdReadRepeats)
{
    WriteAll(peer.get(), "peek");
    ASSERT_TRUE(log.waitFor(s, FD_READ));
    char buf[8] = {};
    EXPECT_EQ(ws.recv(s, buf, sizeof buf, 2 /* MSG_PEEK */), 4);
    ASSERT_TRUE(log.waitFor(s, FD_READ, 2));
    EXPECT_EQ(Recv(8), "peek");
}

TEST_F(ReadEvents, OrderlyCloseComesOnceAfterTheDataIsRead)
{
    WriteAll(peer.get(), "221 bye\r\n");
    ::shutdown(peer.get(), SHUT_WR);
    ASSERT_TRUE(log.waitFor(s, FD_READ));
    PumpFor(150ms);
    EXPECT_EQ(log.count(s, FD_CLOSE), 0) << "FD_CLOSE before the data was read";

    EXPECT_EQ(Recv(64), "221 bye\r\n");
    ASSERT_TRUE(log.waitFor(s, FD_CLOSE));
    EXPECT_EQ(log.errorOf(s, FD_CLOSE), 0);
    char buf[8];
    EXPECT_EQ(ws.recv(s, buf, sizeof buf, 0), 0);
    PumpFor(150ms);
    EXPECT_EQ(log.count(s, FD_CLOSE), 1);
    const auto events = log.events(s);
    EXPECT_EQ(events.back(), FD_CLOSE);
}

// A peer that replies and closes: the close is known once the reply is
// read, before the caller answers, and is announced as the orderly close it
// was even though the caller's answer then draws a reset.
TEST_F(ReadEvents, TheEndIsAnnouncedByTheRecvThatReachesIt)
{
    WriteAll(peer.get(), "220 hi\r\n");
    ASSERT_TRUE(log.waitFor(s, FD_READ));
    peer.reset();
    std::this_thread::sleep_for(50ms); // the end is in, unannounced
    EXPECT_EQ(Recv(64), "220 hi\r\n");
    constexpr UINT kMarker = WM_USER + 9;
    PostMessage(log.hwnd(), kMarker, 0, 0);
    ASSERT_EQ(ws.send(s, "HELO x\r\n", 8, 0), 8);
    ASSERT_TRUE(log.waitFor(s, FD_CLOSE));
    PumpFor(100ms);
    EXPECT_EQ(log.errorOf(s, FD_CLOSE), 0);
    EXPECT_EQ(log.count(s, FD_CLOSE), 1);
    // Posted by recv itself, ahead of anything the caller posts after it.
    std::vector<UINT> order;
    for (const auto& m : log.messages())
        if (m.Msg == kMarker || (m.Msg == kSocketMsg && SelectEvent(m.LParam) == FD_CLOSE))
            order.push_back(m.Msg);
    EXPECT_EQ(order, (std::vector<UINT>{kSocketMsg, kMarker}));
}

// After a short recv the library has looked for more and found nothing; the
// next recv may answer from that look. Data that came meanwhile is still
// announced, and read by the recv after.
TEST_F(ReadEvents, DataThatCameAfterAShortRecvIsAnnouncedAndRead)
{
    for (bool pump : {true, false}) {
        const int announced = log.count(s, FD_READ);
        WriteAll(peer.get(), "250 ok\r\n");
        ASSERT_TRUE(log.waitFor(s, FD_READ, announced + 1));
        EXPECT_EQ(Recv(64), "250 ok\r\n");
        WriteAll(peer.get(), "354 go\r\n");
        std::this_thread::sleep_for(50ms); // in, unannounced
        std::string got = Recv(64);
        if (got.empty()) {
            EXPECT_EQ(ws.WSAGetLastError(), WSAEWOULDBLOCK);
            if (pump) {
                ASSERT_TRUE(log.waitFor(s, FD_READ, announced + 2)) << "the data was never announced";
            }
            got = Recv(64);
        }
        EXPECT_EQ(got, "354 go\r\n") << (pump ? "after FD_READ" : "by the next recv");
    }
}

// The dialogue's pattern: a reply comes, one recv reads part or all of it,
// and the next recv waits for the next FD_READ. Each FD_READ must come
// without a further recv: while data remains after the recv, and when new
// data comes after a recv that emptied the stream.
TEST_F(ReadEvents, EachRecvReEnablesFdReadForWhatRemainsOrComes)
{
    int announced = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        WriteAll(peer.get(), "250 ok " + std::to_string(round) + "\r\n");
        ASSERT_TRUE(log.waitFor(s, FD_READ, ++announced)) << "new data after a short recv";
        // Part of it: the rest is announced without another recv.
        EXPECT_EQ(Recv(4), "250 ");
        ASSERT_TRUE(log.waitFor(s, FD_READ, ++announced)) << "data left after a recv";
        // The rest, in a recv larger than it: nothing left to announce.
        EXPECT_EQ(Recv(64), "ok " + std::to_string(round) + "\r\n");
        PumpFor(100ms);
        EXPECT_EQ(log.count(s, FD_READ), announced);
    }
    EXPECT_EQ(log.count(s, FD_CLOSE), 0);
}

TEST_F(ReadEvents, AnEndThatCameBeforeASendIsOrderly)
{
    WriteAll(peer.get(), "220 hi\r\n");
    ASSERT_TRUE(log.waitFor(s, FD_READ));
    EXPECT_EQ(Recv(64), "220 hi\r\n");
    peer.reset();
    std::this_thread::sleep_for(50ms);
    // Large enough to go to the kernel inside send, drawing the reset there.
    const std::string block(64 * 1024, 'x');
    EXPECT_NE(ws.send(s, block.data(), static_cast<int>(block.size()), 0), 0);
    ASSERT_TRUE(log.waitFor(s, FD_CLOSE));
    PumpFor(100ms);
    EXPECT_EQ(log.errorOf(s, FD_CLOSE), 0);
    EXPECT_EQ(log.count(s, FD_CLOSE), 1);
}

TEST_F(ReadEvents, ResetGivesFdCloseWithConnReset)
{
    linger hard{1, 0};
    ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    peer.reset();
    ASSERT_TRUE(log.waitFor(s, FD_CLOSE));
    EXPECT_EQ(log.errorOf(s, FD_CLOSE), WSAECONNRESET);
    char buf[8];
    EXPECT_EQ(ws.recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(ws.send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAECONNRESET);
    PumpFor(150ms);
    EXPECT_EQ(log.count(s, FD_CLOSE), 1);
}

// Without FD_READ in the mask, data that comes is not watched for; the
// close still is, whether the data was read or not.
using MaskWithoutRead = WinsockTest;

TEST_F(MaskWithoutRead, TheCloseStillComes)
{
    struct Case {
        const char* name;
        const char* data;  // sent by the peer before it ends
        bool reset;        // ends with a reset instead of an orderly close
        std::int32_t mask;
        int error;
    };
    for (const Case& c : {Case{"data, then close", "250 ok\r\n", false, FD_WRITE | FD_CLOSE, 0},
                          Case{"data, then reset", "250 ok\r\n", true, FD_CLOSE, WSAECONNRESET},
                          Case{"close only", "", false, FD_CLOSE, 0}}) {
        SCOPED_TRACE(c.name);
        LoopbackListener listener;
        SOCKET x = ConnectAsync(listener.port());
        ASSERT_NE(x, INVALID_SOCKET);
        Fd p(listener.accept());
        ASSERT_TRUE(p.valid());
        ASSERT_EQ(ws.WSAAsyncSelect(x, log.hwnd(), kSocketMsg, c.mask), 0);
        if (*c.data) {
            WriteAll(p.get(), c.data);
            PumpFor(100ms); // the data is in, not asked for
        }
        if (c.reset) {
            linger hard{1, 0};
            ASSERT_EQ(::setsockopt(p.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        }
        p.reset();
        ASSERT_TRUE(log.waitFor(x, FD_CLOSE, 1, 3s));
        EXPECT_EQ(log.errorOf(x, FD_CLOSE), c.error);
        PumpFor(100ms);
        EXPECT_EQ(log.count(x, FD_CLOSE), 1);
        EXPECT_EQ(log.count(x, FD_READ), 0) << "FD_READ was not asked for";
        if (!c.reset) {
            // What came before the close can still be read.
            char buf[64];
            int n = ws.recv(x, buf, sizeof buf, 0);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), c.data);
            EXPECT_EQ(ws.recv(x, buf, sizeof buf, 0), 0);
        }
        EXPECT_EQ(ws.closesocket(x), 0);
    }
}

TEST_F(ReadEvents, RecvOnAnUnconnectedSocketIsNotConnected)
{
    SOCKET idle = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    char buf[8];
    EXPECT_EQ(ws.recv(idle, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(ws.recv(s, buf, sizeof buf, 1 /* MSG_OOB */), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEOPNOTSUPP);
}

} // namespace
