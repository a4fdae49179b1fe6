// closesocket and the last WSACleanup never wait for a peer: what send took
// goes on to the peer from the event loop, within a time limit.
#include "event_log.h"
#include "transfer.h"

#include "loopback.h"
#include "pump.h"

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace winsock;
using namespace std::chrono_literals;

// Long enough for the bytes of any filled socket here.
const std::string& Data()
{
    static const std::string data = Pattern(64 << 20);
    return data;
}

// With a peer that reads nothing: sends until the kernel and the library's
// buffer both refuse more; returns how many bytes send took. Small kernel
// buffers on both ends make sure that the library's buffer is then full
// and stays so: the kernel's own room could otherwise take it all at once.
std::size_t Fill(const WinsockApi& api, SOCKET s, int peer)
{
    const int small = 32 * 1024;
    const int fd = DescriptorBehind(peer);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    EXPECT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    constexpr int kPiece = 64 * 1024;
    std::size_t sent = 0;
    int refusals = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (refusals < 2 && sent + kPiece <= Data().size() && std::chrono::steady_clock::now() < deadline) {
        int n = api.send(s, Data().data() + sent, kPiece, 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            refusals = 0;
            continue;
        }
        EXPECT_EQ(api.WSAGetLastError(), WSAEWOULDBLOCK);
        ++refusals;
        PumpFor(30ms); // the buffer may still go to the kernel
    }
    EXPECT_EQ(refusals, 2) << "the peer took everything";
    return sent;
}

// Reads the peer to its end on a thread while the event loop runs.
std::string ReadWhilePumping(int fd, std::size_t limit, bool* ended)
{
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        received = ReadToEnd(fd, limit, 0ms, ended);
        done = true;
    });
    PumpUntil([&] { return done.load(); }, 35s);
    reader.join();
    return received;
}

using Close = ConnectedTest;

TEST_F(Close, ClosesocketReturnsAtOnceAndTheRestFollows)
{
    const std::size_t sent = Fill(ws, s, peer.get());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ws.closesocket(s), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 500ms) << "closesocket waited for a peer that reads nothing";
    EXPECT_EQ(ws.closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAENOTSOCK);

    // The peer starts reading only now.
    bool ended = false;
    const std::string received = ReadWhilePumping(peer.get(), sent + 1, &ended);
    EXPECT_TRUE(ended) << "the connection was not closed after the data";
    ASSERT_EQ(received.size(), sent) << "bytes that send took were lost";
    EXPECT_TRUE(received == Data().substr(0, sent)) << "bytes arrived changed or out of order";
    EXPECT_EQ(log.count(s, FD_CLOSE), 0) << "a notification after closesocket";
}

TEST_F(Close, TheLastCleanupDoesNotWaitForItsSocketsEither)
{
    struct Link {
        LoopbackListener listener;
        SOCKET s = INVALID_SOCKET;
        Fd peer;
        std::size_t sent = 0;
    };
    std::vector<std::unique_ptr<Link>> links;
    links.push_back(nullptr); // the fixture's own socket
    for (int i = 0; i < 3; ++i) {
        auto l = std::make_unique<Link>();
        l->s = ConnectAsync(l->listener.port());
        ASSERT_NE(l->s, INVALID_SOCKET);
        l->peer.reset(l->listener.accept());
        ASSERT_TRUE(l->peer.valid());
        l->sent = Fill(ws, l->s, l->peer.get());
        links.push_back(std::move(l));
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ws.WSACleanup(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    WSADATA data;
    ASSERT_EQ(ws.WSAStartup(0x0101, &data), 0);
    EXPECT_LT(took, 500ms) << "WSACleanup waited for peers that read nothing";
    for (std::size_t i = 1; i < links.size(); ++i) {
        SCOPED_TRACE(i);
        bool ended = false;
        const std::string received = ReadWhilePumping(links[i]->peer.get(), links[i]->sent + 1, &ended);
        EXPECT_TRUE(ended);
        EXPECT_EQ(received.size(), links[i]->sent);
    }
}

// A build of the library whose limit is 300 ms instead of 10 s.
TEST(CloseLimit, WhatAPeerNeverTakesIsDroppedOnceTheLimitHasPassed)
{
    const WinsockApi api = LoadWinsockApi("wsock32_short_linger");
    ASSERT_NE(api.module, 0u);
    WSADATA data;
    ASSERT_EQ(api.WSAStartup(0x0101, &data), 0);
    EventLog log;
    LoopbackListener listener;
    SOCKET s = api.socket(AF_INET, winsock::SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(api.WSAAsyncSelect(s, log.hwnd(), kSocketMsg, kAllEvents), 0);
    const winsock::sockaddr_in to = LoopbackAddress(listener.port());
    api.connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(log.waitFor(s, FD_WRITE));
    Fd peer(listener.accept());
    ASSERT_TRUE(peer.valid());

    const std::size_t sent = Fill(api, s, peer.get());
    ASSERT_EQ(api.closesocket(s), 0);
    PumpFor(1s); // well past the limit, the peer reading nothing

    // The peer now gets what the kernel took, then the end: the rest is gone.
    bool ended = false;
    const std::string received = ReadWhilePumping(peer.get(), sent + 1, &ended);
    EXPECT_TRUE(ended);
    EXPECT_LT(received.size(), sent) << "the close went on past its limit";
    EXPECT_TRUE(received == Data().substr(0, received.size()));
    EXPECT_EQ(api.WSACleanup(), 0);
}

} // namespace
