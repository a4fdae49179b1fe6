// wsock32_bench [sends]: what a 78-byte send costs through the library, to a
// loopback peer that drains in another thread; what an idle ProcessMessages
// costs; and a raw POSIX send of 78 bytes beside them.
#include "wsock32/winsock.h"
#include "platform/library.h"
#include "platform/messages.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kLine = 78;
constexpr auto kTimeLimit = std::chrono::seconds(60);
constexpr UINT kSocketMsg = WM_USER + 1;

double Ns(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. Since
// listen has already run when the constructor returns, a client can connect before the draining
// thread reaches accept. The descriptor is closed with the object, so a Listener has to outlive
// the thread that Drain starts on it.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Accepts one connection and reads it to its end; returns the byte count.
std::thread Drain(int listenFd, std::atomic<std::size_t>& received)
{
    // The thread keeps a reference to received, so the counter must live until the join.
    return std::thread([listenFd, &received] {
        pollfd p{listenFd, POLLIN, 0};
        // If nobody connects within ten seconds the thread ends by itself, so a join cannot wait
        // forever on accept.
        if (::poll(&p, 1, 10000) <= 0)
            return;
        int fd = ::accept(listenFd, nullptr, nullptr);
        char buf[256 * 1024];
        const auto deadline = Clock::now() + kTimeLimit;
        // recv blocks, so the deadline is looked at only between reads. The normal end is the
        // sender's close, which makes recv return 0.
        while (Clock::now() < deadline) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            received += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
}

// The cast checks nothing: Fn has to match the signature of the function behind that ordinal. A
// missing ordinal ends the program, so callers use the result without a test.
template <typename Fn>
Fn Entry(HMODULE m, std::uint16_t ordinal)
{
    auto fn = reinterpret_cast<Fn>(GetProcAddress(m, ordinal));
    if (!fn) {
        std::fprintf(stderr, "ordinal %u missing\n", ordinal);
        std::exit(1);
    }
    return fn;
}

bool PumpUntil(const std::function<bool()>& done, Clock::time_point deadline)
{
    while (!done() && Clock::now() < deadline)
        WaitMessage(10);
    // Asking once more lets a condition met during the last wait count, even if the deadline has
    // passed by then.
    return done();
}

// Sends count lines in bursts: it calls send until the library reports a would-block, pumps
// messages until the next FD_WRITE, then goes on. Time inside the bursts and wall-clock time are
// kept apart, so the waits show only in the second.
void LibrarySend(long count)
{
    HMODULE m = LoadLibraryA("WSOCK32.DLL");
    if (!m) {
        std::fprintf(stderr, "WSOCK32.DLL did not load\n");
        std::exit(1);
    }
    auto startup = Entry<winsock::WSAStartup_t>(m, 115);
    auto cleanup = Entry<winsock::WSACleanup_t>(m, 116);
    auto socket = Entry<winsock::socket_t>(m, 23);
    auto asyncSelect = Entry<winsock::WSAAsyncSelect_t>(m, 101);
    auto connect = Entry<winsock::connect_t>(m, 4);
    auto send = Entry<winsock::send_t>(m, 19);
    auto closesocket = Entry<winsock::closesocket_t>(m, 3);
    auto lastError = Entry<winsock::WSAGetLastError_t>(m, 111);

    winsock::WSADATA data;
    if (startup(0x0101, &data) != 0)
        std::exit(1);
    int writes = 0;
    bool connected = false;
    // The handler writes to locals by reference, so the window is deallocated before they go out
    // of scope.
    HWND hwnd = AllocateHWnd([&](TMessage& msg) {
        if (msg.Msg != kSocketMsg)
            return;
        const int event = winsock::SelectEvent(msg.LParam);
        writes += event == winsock::FD_WRITE;
        // A failed FD_CONNECT leaves connected false, and the wait below then runs to its
        // deadline.
        connected |= event == winsock::FD_CONNECT && winsock::SelectError(msg.LParam) == 0;
    });

    Listener listener;
    std::atomic<std::size_t> received{0};
    std::thread drain = Drain(listener.fd, received);

    winsock::SOCKET s = socket(AF_INET, winsock::SOCK_STREAM, 0);
    // Notices are asked for before connect, so that the outcome arrives as a message; that is why
    // connect's own result is not looked at.
    asyncSelect(s, hwnd, kSocketMsg, winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CONNECT | winsock::FD_CLOSE);
    winsock::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to);
    const auto deadline = Clock::now() + kTimeLimit;
    if (!PumpUntil([&] { return connected && writes > 0; }, deadline)) {
        std::fprintf(stderr, "no connection\n");
        std::exit(1);
    }

    // 76 filler bytes and CR LF make the 78 of kLine.
    std::string line(kLine - 2, 'x');
    line += "\r\n";
    long sent = 0;      // whole lines
    std::size_t part = 0; // bytes of the current line taken so far
    long calls = 0;
    long wouldBlocks = 0;
    Clock::duration inSend{};
    const auto start = Clock::now();
    while (sent < count && Clock::now() < deadline) {
        // Time runs of successful sends; waits for FD_WRITE are not sends.
        const auto burst = Clock::now();
        int r = 0;
        // A line may need several calls. If send takes 50 of the 78 bytes, part becomes 50 and the
        // next call offers the other 28: calls goes up by two, sent by one.
        while (sent < count && (r = send(s, line.data() + part, static_cast<int>(kLine - part), 0)) > 0) {
            ++calls;
            // A nearly full buffer may take part of a line.
            part += static_cast<std::size_t>(r);
            if (part == kLine) {
                part = 0;
                ++sent;
            }
        }
        inSend += Clock::now() - burst;
        if (sent < count) {
            // With lines left over, the burst ended on a result of 0 or below. Only a would-block
            // is worth waiting for; anything else ends the program.
            if (r != winsock::SOCKET_ERROR || lastError() != winsock::WSAEWOULDBLOCK) {
                std::fprintf(stderr, "send failed: %d\n", lastError());
                std::exit(1);
            }
            ++wouldBlocks;
            // The target is fixed before pumping, so an FD_WRITE counted earlier cannot satisfy
            // the wait: with writes at 3, it lasts until the handler has counted a fourth.
            const int want = writes + 1;
            if (!PumpUntil([&] { return writes >= want; }, deadline))
                break;
        }
    }
    const auto wall = Clock::now() - start;
    // Closing comes before the join because the peer reads until the connection ends. After the
    // join, received no longer changes.
    closesocket(s);
    drain.join();
    DeallocateHWnd(hwnd);
    cleanup();

    const std::size_t expected = static_cast<std::size_t>(sent) * kLine;
    std::printf("library send, %zu bytes: %.1f ns per call in send (%ld calls, %ld would-blocks), "
                "%.1f ns per line wall clock, %.0f MB/s; peer got %zu of %zu bytes%s\n",
                kLine, Ns(inSend) / static_cast<double>(calls), calls, wouldBlocks,
                Ns(wall) / static_cast<double>(sent), static_cast<double>(expected) / (Ns(wall) / 1e9) / 1e6,
                received.load(), expected, received.load() == expected ? "" : "  <-- MISSING BYTES");
}

void IdleProcessMessages(long count)
{
    // Warm up, so the first full pass is not counted alone.
    ProcessMessages();
    const auto start = Clock::now();
    const auto deadline = start + kTimeLimit;
    long done = 0;
    // The clock is read once per thousand calls, which keeps its cost out of the figure. A count
    // is therefore rounded up: 1500 would run 2000 calls.
    while (done < count && Clock::now() < deadline) {
        for (int i = 0; i < 1000; ++i)
            ProcessMessages();
        done += 1000;
    }
    std::printf("ProcessMessages, nothing pending: %.1f ns per call (%ld calls)\n",
                Ns(Clock::now() - start) / static_cast<double>(done), done);
}

// The socket here is a blocking one, so a full buffer holds up the call itself and that wait is
// part of the time per call.
void RawSend(long count)
{
    Listener listener;
    std::atomic<std::size_t> received{0};
    std::thread drain = Drain(listener.fd, received);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<::sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    char line[kLine] = {};
    const auto start = Clock::now();
    const auto deadline = start + kTimeLimit;
    long sent = 0;
    while (sent < count && Clock::now() < deadline) {
        // A short count or an error ends the run, and only full sends are counted. MSG_NOSIGNAL
        // turns a closed connection into an error return instead of SIGPIPE.
        if (::send(fd, line, kLine, MSG_NOSIGNAL) != static_cast<ssize_t>(kLine))
            break;
        ++sent;
    }
    const auto took = Clock::now() - start;
    ::close(fd);
    drain.join();
    std::printf("raw POSIX send, %zu bytes (TCP_NODELAY): %.1f ns per call (%ld sends)\n", kLine,
                Ns(took) / static_cast<double>(sent), sent);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long sends = argc > 1 ? std::atol(argv[1]) : 2'000'000;
    LibrarySend(sends);
    IdleProcessMessages(5'000'000);
    // The raw run is capped: the default of 2,000,000 gives 200,000 sends here, while a smaller
    // argument is used as it is.
    RawSend(std::min(sends, 200'000L));
    return 0;
}
