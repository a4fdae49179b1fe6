// Connecting, sending, receiving and closing against real loopback peers.
#include "socket_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

using namespace std::chrono_literals;
using winsock::INVALID_SOCKET;

namespace {

// Each test gets its own started component, listener and log. The log is declared after the
// component it refers to and is therefore destroyed before it.
class Connection : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.StartWinsock()); }

    // Connects to the listener and accepts the peer end.
    void ConnectPeer(TVelkSocket& sock, EventLog& events, Fd& peer)
    {
        ConnectTo(sock, listener.port());
        peer.reset(listener.accept());
        ASSERT_TRUE(peer.valid());
        // The connection is complete on the network side once it is accepted, but the component
        // learns of it only when its messages are pumped, which this wait does.
        ASSERT_TRUE(events.WaitFor("Connect"));
        ASSERT_EQ(sock.LastError, 0);
    }

    LoopbackListener listener;
    TVelkSocket s{nullptr};
    EventLog log{s};
};

} // namespace

TEST_F(Connection, ConnectToAListeningPeerRunsTheCountdownUntilTheConnectNotification)
{
    s.TimeoutConnect = 5;
    s.CreateSocket();
    ASSERT_EQ(s.LastError, 0);
    ASSERT_NE(s.SocketHandle, INVALID_SOCKET);
    s.SetAddress("127.0.0.1");
    s.SetPort(listener.port());
    s.Connect();
    EXPECT_EQ(s.LastError, 0);
    EXPECT_NE(s.TimerId, 0u);
    // No message has been pumped since Connect, so no tick can have been taken off the limit yet.
    EXPECT_EQ(s.TimeLeft, 5);

    Fd peer(listener.accept());
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(log.WaitFor("Connect"));
    // A Seen entry keeps the component's state as it was when the event was recorded. A timer id
    // of 0 in it means that the countdown had stopped before the handler ran.
    const Seen& c = log.seen.front();
    EXPECT_EQ(c.event, "Connect") << log.Names();
    EXPECT_EQ(c.lastError, 0);
    EXPECT_TRUE(c.connected);
    EXPECT_EQ(c.timerId, 0u);
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(s.TimerId, 0u);

    // Nothing has arrived yet: no bytes, and no error.
    char buf[64];
    // An arbitrary marker: it shows that a read which finds nothing sets LastError to 0, and does
    // not merely leave it as it was.
    s.LastError = 4321;
    EXPECT_EQ(s.ReceiveBuf(buf, sizeof buf), 0);
    EXPECT_EQ(s.LastError, 0);

    WriteAll(peer.get(), "220 ready\r\n");
    ASSERT_TRUE(log.WaitFor("Read"));
    std::string got;
    // The 11 bytes do not fit one read of 4, so they come as 4, 4 and 3 if all are there, and the
    // read after that returns 0. The bound of 100 keeps a faulty read from looping forever.
    for (int i = 0; i < 100; ++i) {
        std::int32_t n = s.ReceiveBuf(buf, 4);
        if (n == 0)
            break;
        EXPECT_EQ(s.LastError, 0);
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "220 ready\r\n");
    EXPECT_EQ(s.LastError, 0);

    EXPECT_EQ(s.SendBuf("HELO here\r\n", 11), 11);
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(PumpRead(peer.get(), 11), "HELO here\r\n");
    EXPECT_EQ(log.Count("Connect"), 1);
    EXPECT_EQ(log.Count("Close"), 0);
}

TEST_F(Connection, ARefusedConnectArrivesAsTheConnectNotificationWith10061)
{
    s.TimeoutConnect = 5;
    ConnectTo(s, UnusedLoopbackPort());
    // Connect only starts the attempt. The refusal comes later, with the notification, so there is
    // no error to see here.
    EXPECT_EQ(s.LastError, 0) << "in progress";
    ASSERT_TRUE(log.WaitFor("Connect"));
    const Seen* c = log.First("Connect");
    EXPECT_EQ(c->lastError, winsock::WSAECONNREFUSED);
    // Connected is true in the handler even though the connect was refused, so a handler has to
    // look at LastError to tell success from failure.
    EXPECT_TRUE(c->connected);
    EXPECT_EQ(s.TimerId, 0u);

    // Only the connect notification, nothing after it.
    PumpFor(300ms);
    EXPECT_EQ(log.Names(), "Connect");

    s.Close();
    EXPECT_EQ(s.SocketHandle, INVALID_SOCKET);
    EXPECT_FALSE(s.Connected);
}

TEST_F(Connection, APeerThatClosesEndsInOneCloseNotificationAndOneClosesocket)
{
    struct Case {
        const char* name;
        bool reset;
        bool handlerCloses;
        std::uint16_t error;
    };
    for (const Case c : {Case{"orderly close", false, false, 0},
                         Case{"orderly close, handler calls Close", false, true, 0},
                         Case{"reset", true, false, winsock::WSAECONNRESET},
                         Case{"reset, handler calls Close", true, true, winsock::WSAECONNRESET}}) {
        SCOPED_TRACE(c.name);
        TVelkSocket sock(nullptr);
        ASSERT_TRUE(sock.StartWinsock());
        EventLog events(sock);
        // This replaces the handler installed by the log, so the event has to be recorded by hand.
        // Recording comes before Close, while the socket and the connected state can still be
        // seen.
        if (c.handlerCloses)
            sock.OnClose = [&](TObject*) {
                events.Record("Close");
                sock.Close();
            };
        Fd peer;
        ASSERT_NO_FATAL_FAILURE(ConnectPeer(sock, events, peer));
        // Kept for the comparison below, because SocketHandle is reset once the connection has
        // been closed.
        winsock::SOCKET handle = sock.SocketHandle;

        ClosesocketCounter closes;
        if (c.reset)
            ResetAndClose(peer);
        else
            peer.reset();
        ASSERT_TRUE(events.WaitFor("Close")) << events.Names();
        const Seen* seen = events.First("Close");
        EXPECT_EQ(seen->lastError, c.error);
        EXPECT_TRUE(seen->connected);
        // The handler still sees the open socket, and it is closed by the time the wait is over.
        // If the handler calls Close itself, the component must not close a second time, hence one
        // closesocket in all four cases.
        EXPECT_EQ(seen->socket, handle);
        EXPECT_EQ(sock.SocketHandle, INVALID_SOCKET);
        EXPECT_FALSE(sock.Connected);
        EXPECT_EQ(closes.calls(), 1);

        // Gives a second notification or a late closesocket the time to turn up before the counts
        // are checked again.
        PumpFor(200ms);
        EXPECT_EQ(events.Count("Close"), 1);
        EXPECT_EQ(closes.calls(), 1);

        // The component is used again: a new socket, the same address and port.
        int connects = events.Count("Connect");
        sock.CreateSocket();
        // The address and port are not set again: they must survive the close for this to reach
        // the listener.
        sock.Connect();
        EXPECT_EQ(sock.LastError, 0);
        Fd second(listener.accept());
        EXPECT_TRUE(second.valid());
        // The log still holds the first Connect, so waiting for a count of 1 would succeed at
        // once. With one seen before, this waits for the second.
        ASSERT_TRUE(events.WaitFor("Connect", connects + 1));
        EXPECT_EQ(sock.LastError, 0);
        sock.Close();
    }
}

TEST_F(Connection, AnEventStillQueuedForAClosedSocketDoesNotReachTheNextConnection)
{
    Fd peer;
    ASSERT_NO_FATAL_FAILURE(ConnectPeer(s, log, peer));
    const winsock::SOCKET old = s.SocketHandle;
    s.Close();
    Fd second;
    ASSERT_NO_FATAL_FAILURE(ConnectPeer(s, log, second));
    // Events are told apart by socket handle. If the new connection had been given the old number,
    // the stale events below would rightly be delivered and the test would show nothing.
    ASSERT_NE(s.SocketHandle, old);
    // The close the first peer announced, delivered after our own Close.
    for (int event : {winsock::FD_CLOSE, winsock::FD_READ})
        PostMessage(s.WindowHandle, WM_SOCK_EVENT, old, winsock::MakeSelectReply(event, 0));
    // The posted messages are handled only now. Without this pump the zero counts below would
    // prove nothing.
    PumpFor(100ms);
    EXPECT_EQ(log.Count("Close"), 0) << log.Names();
    EXPECT_EQ(log.Count("Read"), 0) << log.Names();
    EXPECT_TRUE(s.Connected);
    EXPECT_NE(s.SocketHandle, INVALID_SOCKET);
    s.Close();
}

TEST_F(Connection, WhatThePeerSentBeforeClosingIsReadBeforeOnClose)
{
    // One small read per notification: each read asks for the next one.
    std::string got;
    s.OnRead = [&](TObject*) {
        log.Record("Read");
        char buf[4];
        std::int32_t n = s.ReceiveBuf(buf, sizeof buf);
        got.append(buf, static_cast<std::size_t>(n));
    };
    Fd peer;
    ASSERT_NO_FATAL_FAILURE(ConnectPeer(s, log, peer));
    // 21 bytes against a buffer of 4 take at least six reads, so a close passed on after the first
    // one would cut the text short.
    const std::string reply = "250 ok\r\n221 closing\r\n";
    WriteAll(peer.get(), reply);
    // The peer closes with no read made yet, so the end of the connection is waiting behind data
    // that OnRead still has to fetch.
    peer.reset();

    ASSERT_TRUE(log.WaitFor("Close")) << log.Names();
    EXPECT_EQ(got, reply);
    EXPECT_EQ(log.seen.back().event, "Close") << log.Names();
    EXPECT_EQ(log.First("Close")->lastError, 0);
    EXPECT_EQ(s.SocketHandle, INVALID_SOCKET);
}

TEST_F(Connection, ALargeSendIsTakenInPartsAndThePeerGetsEveryByte)
{
    Fd peer;
    ASSERT_NO_FATAL_FAILURE(ConnectPeer(s, log, peer));

    // More than the library and both kernel buffers hold while the peer reads nothing.
    const std::int32_t size = 32 << 20;
    std::string data(static_cast<std::size_t>(size), '\0');
    // Keeps bits 24 to 31 of the product, so the data starts 0x00, 0x9E, 0x3C. Neighbouring bytes
    // differ, and a lost or shifted block shows up in the final comparison, which constant data
    // would hide.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 24);

    std::int32_t first = s.SendBuf(data.data(), size);
    EXPECT_GT(first, 0);
    EXPECT_LT(first, size);
    EXPECT_EQ(s.LastError, 0);

    // The caller sends the rest; when nothing is taken it waits for buffer space.
    std::int64_t sent = first;
    std::string got;
    int waits = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sent < size && std::chrono::steady_clock::now() < deadline) {
        std::int32_t n = s.SendBuf(data.data() + sent, size - static_cast<std::int32_t>(sent));
        ASSERT_EQ(s.LastError, 0) << "would-block is never recorded";
        // Zero together with LastError 0 means that nothing was taken for lack of space. That is
        // no failure, and the loop goes on to wait.
        if (n > 0) {
            sent += n;
            continue;
        }
        ++waits;
        // Counted before draining, so that only a notification newer than the refused send ends
        // the wait. An older one would send the loop straight back to a full buffer.
        int writes = log.Count("Write");
        // Two things must go on at once: reading at the peer makes room, and pumping lets the
        // component notice it. Doing only one of them would run into the time limit.
        ASSERT_TRUE(PumpUntil([&] {
            DrainInto(peer.get(), got);
            return log.Count("Write") > writes;
        }, 10s)) << "no write notification after a send that took nothing";
    }
    EXPECT_EQ(sent, size);
    // Makes sure that the refused send and the wait after it really took place in this run.
    EXPECT_GT(waits, 0);

    // The bytes drained during the waits are already in got, so only the remainder is asked for.
    std::string rest = PumpRead(peer.get(), data.size() - got.size(), 30s);
    got += rest;
    ASSERT_EQ(got.size(), data.size());
    // Compared with == inside EXPECT_TRUE so that a failure does not try to print 32 MB.
    EXPECT_TRUE(got == data) << "bytes arrived changed or out of order";
}

TEST_F(Connection, CloseAfterAReadThatFoundNothingRecordsNoWouldBlock)
{
    Fd peer;
    ASSERT_NO_FATAL_FAILURE(ConnectPeer(s, log, peer));
    char buf[16];
    ASSERT_EQ(s.ReceiveBuf(buf, sizeof buf), 0);
    ASSERT_EQ(s.LastError, 0);
    s.Close();
    EXPECT_NE(s.LastError, winsock::WSAEWOULDBLOCK);
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(s.SocketHandle, INVALID_SOCKET);
    // The peer sees the end of the connection.
    EXPECT_EQ(PumpRead(peer.get(), 1, 2s), "");
}

TEST_F(Connection, OperationsWithoutASocketFailInTheLibrary)
{
    char buf[8];
    EXPECT_EQ(s.SendBuf("x", 1), 0);
    EXPECT_EQ(s.LastError, winsock::WSAENOTSOCK);
    // Reset between the calls, so that each error seen below comes from the call just before it.
    s.LastError = 0;
    EXPECT_EQ(s.ReceiveBuf(buf, sizeof buf), 0);
    EXPECT_EQ(s.LastError, winsock::WSAENOTSOCK);
    s.LastError = 0;
    s.TimeoutConnect = 5;
    s.SetPort(listener.port());
    s.SetAddress("127.0.0.1");
    s.Connect();
    EXPECT_EQ(s.LastError, winsock::WSAENOTSOCK);
    // A connect that fails at once must leave no countdown behind, although a limit of 5 was set.
    EXPECT_EQ(s.TimerId, 0u);

    // Close without a socket and a second CreateSocket leave LastError alone.
    s.LastError = 4321;
    s.Close();
    EXPECT_EQ(s.LastError, 4321);
    s.CreateSocket();
    ASSERT_EQ(s.LastError, 0);
    winsock::SOCKET handle = s.SocketHandle;
    s.LastError = 4321;
    // With a socket already open the call returns early: the handle stays and the marker survives.
    // The first CreateSocket above did set LastError back to 0.
    s.CreateSocket();
    EXPECT_EQ(s.SocketHandle, handle);
    EXPECT_EQ(s.LastError, 4321);
    s.Close();
}

TEST_F(Connection, GetLocalHostNameIsTheMachinesName)
{
    char expected[256] = {};
    // One byte less than the array, so the last zero stays in place and ends the string even if
    // the name is cut.
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(s.GetLocalHostName(), std::string(expected));
}
