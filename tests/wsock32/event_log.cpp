/*
 * Keeps the messages that the library posts to a window and answers questions about them by socket
 * and event. Waiting for a notification means turning the event loop until the log holds enough of
 * them. The fixture built on this starts the library before a test, cleans up after it, and can
 * make a connected socket whose first notifications have already come.
 */
#include "event_log.h"

#include "pump.h"

#include <unistd.h>

EventLog::EventLog()
{
    // The callback holds this, so the object must stay where it is; the destructor frees the
    // window while messages_ still exists.
    hwnd_ = AllocateHWnd([this](TMessage& m) { messages_.push_back(m); });
}

EventLog::~EventLog() { DeallocateHWnd(hwnd_); }

std::vector<int> EventLog::events(winsock::SOCKET s) const
{
    std::vector<int> out;
    for (const auto& m : messages_)
        if (m.Msg == kSocketMsg && m.WParam == s)
            out.push_back(winsock::SelectEvent(m.LParam));
    return out;
}

int EventLog::count(winsock::SOCKET s, int event) const
{
    int n = 0;
    for (int e : events(s))
        n += e == event;
    return n;
}

int EventLog::errorOf(winsock::SOCKET s, int event) const
{
    for (const auto& m : messages_)
        if (m.Msg == kSocketMsg && m.WParam == s && winsock::SelectEvent(m.LParam) == event)
            return winsock::SelectError(m.LParam);
    return -1;
}

bool EventLog::waitFor(winsock::SOCKET s, int event, int n, std::chrono::milliseconds timeout)
{
    // Counts from the start of the log, not from this call: an event already recorded ends the
    // wait at once, and waiting for a second one takes n = 2.
    return PumpUntil([&] { return count(s, event) >= n; }, timeout);
}

void WinsockTest::SetUp()
{
    ASSERT_NE(ws.module, 0u) << "WSOCK32.DLL did not load";
    winsock::WSADATA data;
    ASSERT_EQ(ws.WSAStartup(0x0101, &data), 0);
    // ASSERT_EQ returns early on failure and GoogleTest still runs TearDown, which must not clean
    // up a library that never started.
    started_ = true;
}

void WinsockTest::TearDown()
{
    if (started_) {
        EXPECT_EQ(ws.WSACleanup(), 0);
    }
}

winsock::SOCKET WinsockTest::ConnectAsync(std::uint16_t port)
{
    winsock::SOCKET s = ws.socket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
    EXPECT_NE(s, winsock::INVALID_SOCKET);
    if (s == winsock::INVALID_SOCKET)
        return s;
    EXPECT_EQ(ws.WSAAsyncSelect(s, log.hwnd(), kSocketMsg, kAllEvents), 0);
    auto to = LoopbackAddress(port);
    int r = ws.connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to);
    if (r != 0) {
        EXPECT_EQ(ws.WSAGetLastError(), winsock::WSAEWOULDBLOCK);
    }
    // errorOf gives -1 when no FD_CONNECT came, so a missing one counts as a failure just as an
    // error code does.
    if (!log.waitFor(s, winsock::FD_WRITE) || log.errorOf(s, winsock::FD_CONNECT) != 0) {
        ADD_FAILURE() << "no connection to port " << port;
        return winsock::INVALID_SOCKET;
    }
    return s;
}
