/*
 * Stands in for the sockets library by putting its own functions into the process-wide entry
 * table, where the socket calls work on one connection held in file-level variables. The
 * component's calls change it from one side, Deliver and Close from the other, and events go
 * through Notify to the window given to FakeAsyncSelect. No notification arrives until the event
 * loop runs, which is what PumpUntilIdle is for. The window has to be registered before the
 * connect, or its completion is not announced.
 */
#include "fake_peer.h"

#include "platform/messages.h"
#include "wsock32/winsock.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

using namespace winsock;

namespace {

struct Connection {
    SOCKET handle = INVALID_SOCKET;
    HWND window = 0;
    UINT message = 0;
    bool connected = false; // connect was called and has completed
    bool peerClosed = false;
    std::string inbox;      // bytes the component has not read yet
};

Connection g_conn;
// Reset does not set this back, so a handle from an earlier connection is not given out again and
// Ours refuses it.
SOCKET g_nextHandle = 100;
int g_connections = 0;
int g_lastError = 0;
std::size_t g_sendLimit = 0;
std::string g_sent;
unsigned long g_activity = 0;

// Posts instead of calling, so the component handles the event on a later pass and not inside the
// call that raised it. Without a window nothing is posted, but the activity still counts.
void Notify(int event)
{
    ++g_activity;
    if (g_conn.window != 0)
        PostMessage(g_conn.window, g_conn.message, g_conn.handle, MakeSelectReply(event, 0));
}

// The first test is needed because the stored handle is itself INVALID_SOCKET while nothing is
// open, and would match an invalid one passed in.
bool Ours(SOCKET s) { return s != INVALID_SOCKET && s == g_conn.handle; }

SOCKET FakeSocket(int, int, int)
{
    ++g_activity;
    // A new socket while one is open leaves the old one to the component's close.
    g_conn = Connection{};
    g_conn.handle = g_nextHandle++;
    g_lastError = 0;
    return g_conn.handle;
}

int FakeConnect(SOCKET s, const sockaddr*, int)
{
    ++g_activity;
    if (!Ours(s) || g_conn.connected) {
        g_lastError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    // Open() is true from here on, before the component has seen FD_CONNECT; the return value
    // tells it only that the connect is pending.
    g_conn.connected = true;
    ++g_connections;
    // Non-blocking: the connect completes with a notification.
    Notify(FD_CONNECT);
    g_lastError = WSAEWOULDBLOCK;
    return SOCKET_ERROR;
}

int FakeCloseSocket(SOCKET s)
{
    ++g_activity;
    if (!Ours(s)) {
        g_lastError = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    g_conn = Connection{};
    g_lastError = 0;
    return 0;
}

int FakeSend(SOCKET s, const char* buf, int len, int)
{
    ++g_activity;
    if (!Ours(s) || !g_conn.connected) {
        g_lastError = WSAENOTCONN;
        return SOCKET_ERROR;
    }
    if (len < 0) {
        g_lastError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    // With a limit of 10, a send of 25 bytes takes 10 and returns 10; the other 15 are the
    // caller's to send again.
    std::size_t n = static_cast<std::size_t>(len);
    if (g_sendLimit > 0)
        n = std::min(n, g_sendLimit);
    g_sent.append(buf, n);
    g_lastError = 0;
    return static_cast<int>(n);
}

int FakeRecv(SOCKET s, char* buf, int len, int)
{
    ++g_activity;
    if (!Ours(s) || !g_conn.connected) {
        g_lastError = WSAENOTCONN;
        return SOCKET_ERROR;
    }
    // Queued bytes go first: the 0 that means end of stream comes only once the inbox is empty.
    if (g_conn.inbox.empty()) {
        if (g_conn.peerClosed) {
            g_lastError = 0;
            return 0;
        }
        g_lastError = WSAEWOULDBLOCK;
        return SOCKET_ERROR;
    }
    // A negative length counts as 0, since the cast would otherwise make it huge. With 500 bytes
    // queued and room for 200, 300 stay and a new FD_READ is posted.
    const std::size_t n = std::min(g_conn.inbox.size(), static_cast<std::size_t>(std::max(len, 0)));
    std::memcpy(buf, g_conn.inbox.data(), n);
    g_conn.inbox.erase(0, n);
    // As Windows does: a receive that leaves data behind re-enables FD_READ.
    if (!g_conn.inbox.empty())
        Notify(FD_READ);
    g_lastError = 0;
    return static_cast<int>(n);
}

int FakeAsyncSelect(SOCKET s, HWND window, u_int message, std::int32_t)
{
    ++g_activity;
    if (!Ours(s)) {
        g_lastError = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    g_conn.window = window;
    g_conn.message = message;
    g_lastError = 0;
    return 0;
}

winsock::u_short FakeHtons(winsock::u_short v) { return static_cast<winsock::u_short>((v >> 8) | (v << 8)); }
winsock::u_long FakeInetAddr(const char*) { return 0x0100007Fu; }
char* FakeInetNtoa(in_addr)
{
    static char text[] = "127.0.0.1";
    return text;
}

int FakeHostName(char* name, int len)
{
    const std::size_t n = std::strlen(FakePeer::kHostName);
    // The name has 16 characters, so with its closing zero the buffer needs at least 17.
    if (len <= static_cast<int>(n)) {
        g_lastError = WSAEFAULT;
        return SOCKET_ERROR;
    }
    std::memcpy(name, FakePeer::kHostName, n + 1);
    g_lastError = 0;
    return 0;
}

int FakeLastError() { return g_lastError; }

int FakeStartup(WORD, WSADATA* data)
{
    std::memset(data, 0, sizeof *data);
    data->wVersion = data->wHighVersion = 0x0101;
    std::strcpy(data->szDescription, "fake peer");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 8;
    g_lastError = 0;
    return 0;
}

int FakeCleanup() { return 0; }
int FakeCancel(HANDLE) { return 0; }

HANDLE FakeLookup(HWND, u_int, const char*, char*, int)
{
    // The targets give dotted addresses; a lookup is a fault of the target.
    g_lastError = WSAEOPNOTSUPP;
    return 0;
}

template <std::uint16_t Ordinal, typename Fn>
void Install(Fn fn)
{
    // integral_constant forces the index to be worked out at compile time. The cast drops the
    // signature, so nothing checks that a function fits its ordinal.
    WinsockEntries[std::integral_constant<std::size_t, winsock_entry::IndexOf(Ordinal)>::value] =
        reinterpret_cast<FARPROC>(fn);
}

} // namespace

FakePeer::FakePeer() : saved_(WinsockEntries)
{
    Reset();
    Install<3>(&FakeCloseSocket);
    Install<4>(&FakeConnect);
    Install<9>(&FakeHtons);
    Install<10>(&FakeInetAddr);
    Install<11>(&FakeInetNtoa);
    Install<16>(&FakeRecv);
    Install<19>(&FakeSend);
    Install<23>(&FakeSocket);
    Install<57>(&FakeHostName);
    Install<101>(&FakeAsyncSelect);
    Install<103>(&FakeLookup);
    Install<108>(&FakeCancel);
    Install<111>(&FakeLastError);
    Install<115>(&FakeStartup);
    Install<116>(&FakeCleanup);
}

FakePeer::~FakePeer() { WinsockEntries = saved_; }

void FakePeer::Reset()
{
    g_conn = Connection{};
    g_connections = 0;
    g_lastError = 0;
    g_sendLimit = 0;
    g_sent.clear();
}

void FakePeer::SetSendLimit(std::size_t bytes) { g_sendLimit = bytes; }

bool FakePeer::Open() { return g_conn.handle != INVALID_SOCKET && g_conn.connected; }

bool FakePeer::Deliver(const std::string& bytes)
{
    if (!Open() || g_conn.peerClosed)
        return false;
    g_conn.inbox += bytes;
    Notify(FD_READ);
    return true;
}

bool FakePeer::Close()
{
    // A second Close returns false, so FD_CLOSE is posted once per connection. The component's
    // socket stays open until it closes it itself.
    if (!Open() || g_conn.peerClosed)
        return false;
    g_conn.peerClosed = true;
    Notify(FD_CLOSE);
    return true;
}

const std::string& FakePeer::Sent() { return g_sent; }
std::string FakePeer::TakeSent()
{
    std::string s;
    s.swap(g_sent);
    return s;
}
int FakePeer::Connections() { return g_connections; }
unsigned long FakePeer::Activity() { return g_activity; }

void PumpUntilIdle()
{
    // Two quiet passes in a row: the first may only have delivered what the
    // last activity posted.
    int quiet = 0;
    // The bound ends the loop even if the component never falls idle; the caller is not told which
    // of the two happened.
    for (int pass = 0; pass < 10000 && quiet < 2; ++pass) {
        const unsigned long before = g_activity;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        quiet = g_activity == before ? quiet + 1 : 0;
    }
}
