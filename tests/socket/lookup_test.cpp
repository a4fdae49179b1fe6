// Host lookups through the sockets library's hosts file, and peer addresses.
#include "socket_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Overrides HostResolved as the mail component does.
class ResolvingSocket : public TVelkSocket {
public:
    using TVelkSocket::TVelkSocket;

    void HostResolved() override
    {
        ++calls;
        lastError = LastError;
        lookupAtCall = LookupHandle;
        timerAtCall = TimerId;
        if (then)
            then();
        TVelkSocket::HostResolved();
    }

    int calls = 0;
    std::uint16_t lastError = 0;
    winsock::HANDLE lookupAtCall = 0;
    UINT_PTR timerAtCall = 0;
    std::function<void()> then;
};

class Lookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestHosts();
        ASSERT_TRUE(s.StartWinsock());
    }

    // Starts a lookup and pumps until HostResolved ran once more.
    bool Resolve(const std::string& name)
    {
        int before = s.calls;
        s.ResolveHost(name);
        if (s.LastError != 0 || s.LookupHandle == 0)
            return false;
        return PumpUntil([&] { return s.calls > before; }, 10s);
    }

    winsock::u_long Address(const char* text) { return winsock_entry::inet_addr()(text); }

    ResolvingSocket s{nullptr};
    EventLog log{s};
};

} // namespace

TEST_F(Lookup, AResolvedNameIsConnectedToFromHostResolved)
{
    LoopbackListener listener;
    std::string text;
    s.then = [&] {
        s.UseResolvedAddress();
        s.SetPort(listener.port());
        text = s.GetAddressText();
        s.Connect();
    };
    s.TimeoutArp = 5;
    s.CreateSocket();
    s.ResolveHost(kMailHost);
    EXPECT_EQ(s.LastError, 0);
    EXPECT_NE(s.LookupHandle, 0u);
    EXPECT_NE(s.TimerId, 0u);
    EXPECT_EQ(s.TimeLeft, 5);

    ASSERT_TRUE(PumpUntil([&] { return s.calls == 1; }));
    EXPECT_EQ(s.lastError, 0);
    EXPECT_EQ(s.lookupAtCall, 0u);
    EXPECT_EQ(s.timerAtCall, 0u);
    EXPECT_EQ(s.ResolvedAddr.s_addr, Address("127.0.0.1"));
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_EQ(log.Count("HostResolved"), 1) << "the default HostResolved fires the event";

    Fd peer(listener.accept());
    EXPECT_TRUE(peer.valid());
    ASSERT_TRUE(log.WaitFor("Connect"));
    EXPECT_EQ(log.First("Connect")->lastError, 0);
    s.Close();
}

TEST_F(Lookup, AFailedLookupCallsHostResolvedWith11001AndKeepsTheAddressBefore)
{
    ASSERT_TRUE(Resolve(kFirstHost));
    ASSERT_EQ(s.lastError, 0);
    ASSERT_EQ(s.ResolvedAddr.s_addr, Address("10.1.2.3"));

    // A record for some other address left in the buffer must not be taken.
    static char otherAddress[4] = {9, 9, 9, 9};
    static char* otherList[2] = {otherAddress, nullptr};
    std::memset(s.HostEntBuffer, 0, sizeof s.HostEntBuffer);
    auto* stale = reinterpret_cast<winsock::hostent*>(s.HostEntBuffer);
    stale->h_addrtype = winsock::AF_INET;
    stale->h_length = 4;
    stale->h_addr_list = otherList;

    s.TimeoutArp = 5;
    ASSERT_TRUE(Resolve(kUnknownHost)) << "a new lookup after the last result starts normally";
    EXPECT_EQ(s.lastError, winsock::WSAHOST_NOT_FOUND);
    EXPECT_EQ(s.LastError, winsock::WSAHOST_NOT_FOUND);
    EXPECT_EQ(s.lookupAtCall, 0u);
    EXPECT_EQ(s.timerAtCall, 0u);
    EXPECT_EQ(s.ResolvedAddr.s_addr, Address("10.1.2.3"));
    s.UseResolvedAddress();
    EXPECT_EQ(s.GetAddressText(), "10.1.2.3");
}

TEST_F(Lookup, ASecondResolveHostWhileOneIsPendingChangesNothing)
{
    s.ResolveHost(kSlowHost);
    winsock::HANDLE pending = s.LookupHandle;
    ASSERT_NE(pending, 0u);

    s.LastError = 4321;
    s.ResolveHost(kMailHost);
    EXPECT_EQ(s.LookupHandle, pending);
    EXPECT_EQ(s.LastError, 4321);
    EXPECT_STREQ(s.LookupName, kSlowHost.c_str());
    // Had the second name been looked up, its answer would have come by now.
    PumpFor(300ms);
    EXPECT_EQ(s.calls, 0);

    // After Close the next lookup starts normally.
    s.Close();
    EXPECT_EQ(s.LookupHandle, 0u);
    ASSERT_TRUE(Resolve(kMailHost));
    EXPECT_EQ(s.lastError, 0);
    EXPECT_EQ(s.calls, 1);
}

TEST_F(Lookup, CloseCancelsAPendingLookupSoNothingArrivesOrIsWritten)
{
    // Some of these are cancelled before the answer, some just after it.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::memset(s.HostEntBuffer, 0xAB, sizeof s.HostEntBuffer);
        s.ResolveHost(kMailHost);
        ASSERT_NE(s.LookupHandle, 0u);
        if (round % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(round));
        s.Close();
        EXPECT_EQ(s.LookupHandle, 0u);
        PumpFor(20ms);
        EXPECT_EQ(s.calls, 0);
        bool untouched = true;
        for (char b : s.HostEntBuffer)
            untouched = untouched && static_cast<unsigned char>(b) == 0xAB;
        EXPECT_TRUE(untouched) << "a cancelled lookup wrote the buffer";
    }
    PumpFor(200ms);
    EXPECT_EQ(s.calls, 0);
}

TEST_F(Lookup, NamesUpTo64CharactersAreLookedUpLongerOnesRefusedUncut)
{
    const std::string longest = LongestHost();
    ASSERT_EQ(longest.size(), 64u);
    s.TimeoutArp = 5;
    ASSERT_TRUE(Resolve(longest));
    EXPECT_EQ(s.lastError, 0);
    EXPECT_EQ(s.ResolvedAddr.s_addr, Address("127.0.0.1"));

    // Its first 64 characters would resolve; the name itself must not.
    s.ResolvedAddr.s_addr = 0;
    s.ResolveHost(longest + "x");
    EXPECT_EQ(s.LastError, winsock::WSAENAMETOOLONG);
    EXPECT_EQ(s.LookupHandle, 0u);
    EXPECT_EQ(s.TimerId, 0u);
    PumpFor(300ms);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.ResolvedAddr.s_addr, 0u);
}

TEST_F(Lookup, SetAddressTakesDottedTextOnlyUpTo31Characters)
{
    // Text whose first 31 characters the library reads as an address.
    std::string cut = "1.2.3.4";
    cut.insert(0, 31 - cut.size(), '0');
    ASSERT_EQ(cut.size(), 31u);
    ASSERT_EQ(Address(cut.c_str()), Address("1.2.3.4"));

    struct Case {
        std::string text;
        winsock::u_long expected;
    };
    // 32 characters that read as 1.2.3.40 whole, and as 1.2.3.4 cut to 31.
    const std::string over = cut + "0";
    ASSERT_EQ(Address(over.c_str()), Address("1.2.3.40"));
    for (const Case& c : {Case{"127.0.0.1", Address("127.0.0.1")},
                          Case{"10.1.2.3", Address("10.1.2.3")},
                          Case{cut, Address("1.2.3.4")},
                          Case{over, winsock::INADDR_NONE},
                          Case{std::string(200, '0') + "1.2.3.4", winsock::INADDR_NONE},
                          Case{kMailHost, winsock::INADDR_NONE}}) {
        SCOPED_TRACE("\"" + c.text + "\"");
        s.LastError = 4321;
        s.RemoteAddr.sin_addr.s_addr = 0x01010101;
        s.SetAddress(c.text);
        EXPECT_EQ(s.RemoteAddr.sin_addr.s_addr, c.expected);
        EXPECT_EQ(s.LastError, 4321);
    }

    s.SetAddress("10.1.2.3");
    s.SetPort(0x1234);
    EXPECT_EQ(s.GetAddressText(), "10.1.2.3");
    const auto* port = reinterpret_cast<const unsigned char*>(&s.RemoteAddr.sin_port);
    EXPECT_EQ(port[0], 0x12);
    EXPECT_EQ(port[1], 0x34);
    EXPECT_EQ(s.RemoteAddr.sin_family, winsock::AF_INET);
}

// The answer is ready and waiting when a message handler closes (and looks up
// again): whatever the order, nothing of the old lookup comes after Close.
TEST_F(Lookup, AnAnswerNeverOutlivesClose)
{
    for (bool lookUpAgain : {false, true}) {
        SCOPED_TRACE(lookUpAgain ? "Close, then a new ResolveHost" : "Close");
        ResolvingSocket x(nullptr);
        ASSERT_TRUE(x.StartWinsock());
        std::vector<std::string> order;
        x.then = [&] { order.push_back("HostResolved"); };
        winsock::HANDLE second = 0;
        x.MessageHook = [&](TMessage&) {
            order.push_back("Close");
            x.Close();
            if (lookUpAgain) {
                x.ResolveHost(kSlowHost);
                second = x.LookupHandle;
            }
        };
        x.TimeoutArp = 5;
        x.ResolveHost(kMailHost);
        ASSERT_NE(x.LookupHandle, 0u);
        // The answer is found meanwhile; the close is queued behind it.
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(PostMessage(x.WindowHandle, WM_USER + 2, 0, 0));
        ASSERT_TRUE(PumpUntil([&] { return std::find(order.begin(), order.end(), "Close") != order.end(); }, 5s));
        PumpFor(200ms);
        EXPECT_EQ(order.back(), "Close") << "HostResolved after Close";
        if (lookUpAgain) {
            ASSERT_NE(second, 0u);
            EXPECT_EQ(x.LookupHandle, second) << "the old answer ended the new lookup";
            EXPECT_NE(x.TimerId, 0u) << "the old answer stopped the new countdown";
            EXPECT_EQ(x.TimeLeft, 5);
        }
        x.Close();
    }
}

// A library that posts its answers, as Windows does, can deliver one after
// its request was given up: the component ignores an answer it no longer waits for.
TEST_F(Lookup, AStaleAnswerInTheQueueChangesNothing)
{
    s.ResolveHost(kFirstHost);
    const winsock::HANDLE first = s.LookupHandle;
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(PumpUntil([&] { return s.calls == 1; }));
    ASSERT_EQ(s.ResolvedAddr.s_addr, Address("10.1.2.3"));

    s.TimeoutArp = 5;
    s.ResolveHost(kSlowHost);
    const winsock::HANDLE pending = s.LookupHandle;
    ASSERT_NE(pending, 0u);
    ASSERT_NE(pending, first);
    for (winsock::HANDLE stale : {first, winsock::HANDLE{0}, pending + 1000})
        ASSERT_TRUE(PostMessage(s.WindowHandle, WM_SOCK_LOOKUP, stale, 0));
    PumpFor(200ms);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.LookupHandle, pending);
    EXPECT_NE(s.TimerId, 0u);
    EXPECT_EQ(s.TimeLeft, 5);
    EXPECT_EQ(s.ResolvedAddr.s_addr, Address("10.1.2.3"));
    s.Close();

    // Nor does an answer that comes after Close.
    s.ResolveHost(kSlowHost);
    const winsock::HANDLE closed = s.LookupHandle;
    s.Close();
    ASSERT_TRUE(PostMessage(s.WindowHandle, WM_SOCK_LOOKUP, closed, 0));
    PumpFor(100ms);
    EXPECT_EQ(s.calls, 1);
}
