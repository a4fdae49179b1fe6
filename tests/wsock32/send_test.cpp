// send through the gathering buffer: bytes arrive whole and in order, soon,
// and the Windows results (would-block, FD_WRITE, errors) stay true.
#include "event_log.h"
#include "transfer.h"

#include "loopback.h"
#include "pump.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace winsock;
using namespace std::chrono_literals;

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

using Send = ConnectedTest;

TEST_F(Send, SmallSendsReachThePeerWhileTheCallerOnlyWaits)
{
    const std::string line = "EHLO client.test\r\n";
    ASSERT_EQ(ws.send(s, line.data(), static_cast<int>(line.size()), 0), static_cast<int>(line.size()));
    // The caller now waits in the event loop, calling nothing of ours.
    ASSERT_TRUE(PumpUntil([&] { return Readable(peer.get()); }, 2s));
    EXPECT_EQ(ReadAvailable(peer.get(), 50), line);

    // The same with the program's own cheap loop.
    ASSERT_EQ(ws.send(s, "QUIT\r\n", 6, 0), 6);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!Readable(peer.get()) && std::chrono::steady_clock::now() < deadline)
        ProcessMessages();
    EXPECT_EQ(ReadAvailable(peer.get(), 50), "QUIT\r\n");
}

TEST_F(Send, APeerThatAnswersEachLineIsNeverKeptWaiting)
{
    std::thread server([fd = peer.get()] {
        for (int i = 0; i < 3; ++i) {
            std::string got;
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (got.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
                got += ReadAvailable(fd, 100);
            WriteAll(fd, "250 ok " + std::to_string(i) + "\r\n");
        }
    });
    for (int i = 0; i < 3; ++i) {
        // A command in pieces, as the caller writes it.
        for (const char* piece : {"MAIL ", "FROM:<a@b.test>", "\r\n"})
            ASSERT_EQ(ws.send(s, piece, static_cast<int>(std::strlen(piece)), 0), static_cast<int>(std::strlen(piece)));
        ASSERT_TRUE(log.waitFor(s, FD_READ, i + 1)) << "no answer to command " << i;
        char buf[64] = {};
        int n = ws.recv(s, buf, sizeof buf - 1, 0);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "250 ok " + std::to_string(i) + "\r\n");
    }
    server.join();
}

TEST_F(Send, ALargeSendMeetsWouldBlockThenFdWriteAndArrivesWhole)
{
    const std::string data = Pattern(8 << 20);
    std::string received;
    std::atomic<bool> read{false};
    std::thread reader([&, fd = peer.get()] {
        received = ReadToEnd(fd, data.size(), 1ms);
        read = true;
    });

    std::size_t sent = 0;
    int wouldBlocks = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // One call for all of it first, then the caller's usual small pieces.
    int n = ws.send(s, data.data(), static_cast<int>(data.size()), 0);
    ASSERT_GT(n, 0);
    EXPECT_LT(static_cast<std::size_t>(n), data.size()) << "a slow peer took 8 MiB at once";
    sent = static_cast<std::size_t>(n);
    while (sent < data.size() && std::chrono::steady_clock::now() < deadline) {
        const int piece = static_cast<int>(std::min<std::size_t>(78, data.size() - sent));
        n = ws.send(s, data.data() + sent, piece, 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        ASSERT_EQ(n, SOCKET_ERROR);
        ASSERT_EQ(ws.WSAGetLastError(), WSAEWOULDBLOCK);
        ++wouldBlocks;
        ASSERT_TRUE(log.waitFor(s, FD_WRITE, 1 + wouldBlocks)) << "no FD_WRITE after would-block";
    }
    ASSERT_EQ(sent, data.size());
    EXPECT_GT(wouldBlocks, 0);
    // One FD_WRITE after connecting, then one per would-block and no more.
    PumpFor(50ms);
    EXPECT_EQ(log.count(s, FD_WRITE), 1 + wouldBlocks);
    // What is still buffered goes out after the close, from the event loop.
    EXPECT_EQ(ws.closesocket(s), 0);
    PumpUntil([&] { return read.load(); }, 35s);
    reader.join();
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "bytes arrived changed or out of order";
}

TEST_F(Send, ClosesocketHandsOverWhatIsStillBuffered)
{
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        ASSERT_EQ(ws.send(s, line.data(), static_cast<int>(line.size()), 0), static_cast<int>(line.size()));
        expected += line;
    }
    // No event loop pass in between: all of it is still ours.
    ASSERT_EQ(ws.closesocket(s), 0);
    EXPECT_EQ(ReadToEnd(peer.get(), 1 << 20, 0ms), expected);
}

TEST_F(Send, ShutdownSendsTheBufferThenTheEnd)
{
    ASSERT_EQ(ws.send(s, "DATA\r\n", 6, 0), 6);
    ASSERT_EQ(ws.shutdown(s, 1 /* SD_SEND */), 0);
    EXPECT_EQ(ReadToEnd(peer.get(), 1 << 20, 0ms), "DATA\r\n");
    EXPECT_EQ(ws.send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAESHUTDOWN);
}

TEST_F(Send, AnErrorFoundWhileFlushingFailsTheNextCalls)
{
    peer.reset(); // orderly close: our next bytes are answered with a reset
    ASSERT_TRUE(log.waitFor(s, FD_CLOSE));
    EXPECT_EQ(log.errorOf(s, FD_CLOSE), 0);
    int result = 0;
    for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) {
        result = ws.send(s, "NOOP\r\n", 6, 0);
        PumpFor(20ms);
    }
    ASSERT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAECONNRESET);
    char buf[8];
    EXPECT_EQ(ws.recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(log.count(s, FD_CLOSE), 1) << "FD_CLOSE comes once";
}

TEST_F(Send, ArgumentsAndStates)
{
    EXPECT_EQ(ws.send(s, "x", 0, 0), 0);
    EXPECT_EQ(ws.send(s, "x", 1, 1 /* MSG_OOB */), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEOPNOTSUPP);
    EXPECT_EQ(ws.send(s, nullptr, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEFAULT);
    SOCKET idle = ws.socket(AF_INET, winsock::SOCK_STREAM, 0);
    EXPECT_EQ(ws.send(idle, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAENOTCONN);
}

} // namespace
