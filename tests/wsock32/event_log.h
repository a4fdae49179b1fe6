// A message window that records what the library posts to it, and the
// fixture most tests share: a started library, that window and helpers to
// make connected sockets against loopback peers.
#pragma once

#include "loopback.h"
#include "winsock_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

constexpr UINT kLookupMsg = WM_USER;
constexpr UINT kSocketMsg = WM_USER + 1;
constexpr std::int32_t kAllEvents =
    winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CONNECT | winsock::FD_CLOSE;

class EventLog {
public:
    EventLog();
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    HWND hwnd() const { return hwnd_; }
    const std::vector<TMessage>& messages() const { return messages_; }
    // The socket notifications for `s`, in the order they came.
    std::vector<int> events(winsock::SOCKET s) const;
    int count(winsock::SOCKET s, int event) const;
    // The error of the first notification of `event` for `s`; -1 if none.
    int errorOf(winsock::SOCKET s, int event) const;
    // Runs the event loop until `s` has had `n` notifications of `event`.
    bool waitFor(winsock::SOCKET s, int event, int n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    HWND hwnd_ = 0;
    std::vector<TMessage> messages_;
};

class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A socket with every notification asked for, connected to `port`:
    // FD_CONNECT and FD_WRITE have arrived. INVALID_SOCKET on failure.
    winsock::SOCKET ConnectAsync(std::uint16_t port);

    const WinsockApi& ws = Api();
    EventLog log;

private:
    bool started_ = false;
};


// A socket connected to a loopback peer that the test holds.
class ConnectedTest : public WinsockTest {
protected:
    void SetUp() override
    {
        WinsockTest::SetUp();
        if (HasFatalFailure())
            return;
        s = ConnectAsync(listener.port());
        ASSERT_NE(s, winsock::INVALID_SOCKET);
        peer.reset(listener.accept());
        ASSERT_GE(peer.get(), 0);
    }

    LoopbackListener listener;
    winsock::SOCKET s = winsock::INVALID_SOCKET;
    Fd peer;
};

