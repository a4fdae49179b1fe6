// WSAAsyncGetHostByName answered from a hosts file (SKRIVO_HOSTS), never
// from outside DNS, and WSACancelAsyncRequest.
#include "event_log.h"

#include "loopback.h"
#include "pump.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace winsock;
using namespace std::chrono_literals;

// Drives host lookups against a small hosts file and checks the posted reply, the bytes written to
// the caller's buffer and the result of cancelling. A request names a window, a message and a
// buffer; its handle comes back as WParam of the reply, which is how the fixture matches answers
// to requests. The buffer starts out filled with a known byte, so a test can prove that a failed,
// cancelled or undersized request wrote nothing. Replies arrive only while the event loop is
// pumped, and several tests depend on when that happens.
constexpr char kHosts[] =
    "# test hosts\n"
    "127.0.0.1   mail.test  smtp.test   # trailing comment\n"
    "\n"
    "10.1.2.3    MAIL.test\n"
    "not-an-address  broken.test\n"
    "hang slow.test stuck.test\n";

// Requests share the one buffer unless a test passes its own, so a test that needs two answers
// must read the first before starting the second or give them separate memory.
class Lookup : public WinsockTest {
protected:
    Lookup() { std::memset(buffer, kFill, sizeof buffer); }

    // A zero handle means the request was refused. That is recorded as a failure, but the test
    // carries on with the handle.
    HANDLE Start(const char* name, int length = MAXGETHOSTSTRUCT, char* into = nullptr)
    {
        HANDLE h = ws.WSAAsyncGetHostByName(log.hwnd(), kLookupMsg, name, into ? into : buffer, length);
        EXPECT_NE(h, 0u) << name;
        return h;
    }

    // The reply posted for `h`, after waiting for it.
    const TMessage* Reply(HANDLE h)
    {
        // Gives up after five seconds, in which case the result is null; callers assert on it
        // before reading LParam.
        PumpUntil([&] { return Find(h) != nullptr; }, 5s);
        return Find(h);
    }

    const TMessage* Find(HANDLE h) const
    {
        for (const auto& m : log.messages())
            if (m.Msg == kLookupMsg && m.WParam == h)
                return &m;
        return nullptr;
    }

    // Checks from an offset to the end: with the reported size as the offset it detects an
    // overrun, with 0 it detects any write at all. A written byte equal to the fill value would go
    // unnoticed.
    bool Untouched(std::size_t from = 0) const
    {
        for (std::size_t i = from; i < sizeof buffer; ++i)
            if (buffer[i] != kFill)
                return false;
        return true;
    }

    // Half-open range: a pointer equal to buffer + used is already outside.
    bool Inside(const void* p, int used) const
    {
        auto* c = static_cast<const char*>(p);
        return c >= buffer && c < buffer + used;
    }

    const hostent& Host() const { return *reinterpret_cast<const hostent*>(buffer); }

    static constexpr char kFill = '\x5a';
    ScopedHostsFile hosts{kHosts};
    // The hostent is read in place at the start of the buffer and holds pointers, hence the
    // alignment.
    alignas(8) char buffer[MAXGETHOSTSTRUCT];
};

TEST_F(Lookup, KnownNameGivesAHostentInsideTheBuffer)
{
    HANDLE h = Start("Mail.Test");
    const TMessage* m = Reply(h);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(SelectError(m->LParam), 0);
    // A lookup reply packs LParam like a socket event: the error in the high word and, where the
    // event would be, the number of bytes used in the low word.
    const int used = SelectEvent(m->LParam);
    ASSERT_GT(used, static_cast<int>(sizeof(hostent)));
    EXPECT_TRUE(Untouched(static_cast<std::size_t>(used))) << "wrote past the size it reported";

    const hostent& host = Host();
    ASSERT_TRUE(Inside(host.h_name, used));
    EXPECT_STREQ(host.h_name, "mail.test");
    ASSERT_TRUE(Inside(host.h_aliases, used));
    EXPECT_EQ(host.h_aliases[0], nullptr);
    EXPECT_EQ(host.h_addrtype, AF_INET);
    EXPECT_EQ(host.h_length, 4);
    ASSERT_TRUE(Inside(host.h_addr_list, used));
    std::vector<std::string> addresses;
    // The list ends with a null pointer. Each entry is checked to lie in the buffer before its
    // four bytes are read.
    for (char** a = host.h_addr_list; *a; ++a) {
        ASSERT_TRUE(Inside(*a, used));
        in_addr in;
        std::memcpy(&in, *a, 4);
        addresses.push_back(ws.inet_ntoa(in));
    }
    // Two lines of the file name this host, differing only in case; their addresses are merged in
    // file order.
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "10.1.2.3"}));
}

TEST_F(Lookup, AnAliasGetsItsLinesCanonicalName)
{
    const TMessage* m = Reply(Start("smtp.test"));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(SelectError(m->LParam), 0);
    EXPECT_STREQ(Host().h_name, "mail.test");
    ASSERT_NE(Host().h_addr_list[0], nullptr);
    EXPECT_EQ(std::memcmp(Host().h_addr_list[0], "\x7f\0\0\x01", 4), 0);
    EXPECT_EQ(Host().h_addr_list[1], nullptr);
}

TEST_F(Lookup, DottedDecimalResolvesToItself)
{
    const TMessage* m = Reply(Start("192.0.2.44"));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(SelectError(m->LParam), 0);
    EXPECT_STREQ(Host().h_name, "192.0.2.44");
    EXPECT_EQ(std::memcmp(Host().h_addr_list[0], "\xc0\x00\x02\x2c", 4), 0);
}

TEST_F(Lookup, FailuresLeaveTheBufferAlone)
{
    struct Case {
        const char* name;
        int error;
    };
    // Three ways to miss: a name in no line, a name whose line has an unparsable address, and a
    // mere prefix of a known name.
    for (const auto& c : {Case{"unknown.test", WSAHOST_NOT_FOUND}, Case{"broken.test", WSAHOST_NOT_FOUND},
                          Case{"mail", WSAHOST_NOT_FOUND}}) {
        const TMessage* m = Reply(Start(c.name));
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(SelectError(m->LParam), c.error) << c.name;
        EXPECT_TRUE(Untouched()) << c.name;
    }
}

TEST_F(Lookup, ASmallBufferGetsNoBufsAndTheSizeNeeded)
{
    const TMessage* full = Reply(Start("mail.test"));
    ASSERT_NE(full, nullptr);
    const int needed = SelectEvent(full->LParam);
    // The first answer has filled the buffer, so the pattern must be restored before Untouched can
    // mean anything again.
    std::memset(buffer, kFill, sizeof buffer);

    // One byte short is the tightest failing size; the low word then carries the size needed
    // instead of the size used.
    const TMessage* m = Reply(Start("mail.test", needed - 1));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SelectError(m->LParam), WSAENOBUFS);
    EXPECT_EQ(SelectEvent(m->LParam), needed);
    EXPECT_TRUE(Untouched());
}

TEST_F(Lookup, AHangingNameNeverAnswersAndCanBeCancelled)
{
    HANDLE h = Start("STUCK.test");
    HANDLE other = Start("slow.test");
    EXPECT_NE(h, other);
    PumpFor(300ms);
    EXPECT_EQ(Find(h), nullptr);
    EXPECT_EQ(Find(other), nullptr);
    EXPECT_EQ(ws.WSACancelAsyncRequest(h), 0);
    // The first cancel removed the request, so its handle is now as unknown as one never issued.
    EXPECT_EQ(ws.WSACancelAsyncRequest(h), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEINVAL);
    // `other` is left for WSACleanup to cancel.
    EXPECT_TRUE(Untouched());
}

TEST_F(Lookup, ACancelledRequestIsNeverWrittenOrAnnounced)
{
    // The answer is ready at once; cancelling before the event loop runs
    // beats its delivery.
    HANDLE h = Start("mail.test");
    // The zero length keeps this second request from writing to the shared buffer, which would
    // spoil the Untouched check. Its reply shows that lookups were delivered while the cancelled
    // one stayed silent.
    HANDLE kept = Start("smtp.test", 0);
    ASSERT_EQ(ws.WSACancelAsyncRequest(h), 0);
    ASSERT_NE(Reply(kept), nullptr);
    PumpFor(100ms);
    EXPECT_EQ(Find(h), nullptr);
    EXPECT_TRUE(Untouched());
}

TEST_F(Lookup, CancellingUnknownOrFinishedRequestsFails)
{
    EXPECT_EQ(ws.WSACancelAsyncRequest(0x7fffffff), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEINVAL);
    HANDLE h = Start("mail.test");
    ASSERT_NE(Reply(h), nullptr);
    // Windows Sockets 1.1: the request has already completed.
    EXPECT_EQ(ws.WSACancelAsyncRequest(h), SOCKET_ERROR);
    // A finished request is remembered and gives WSAEALREADY, unlike a handle never issued, which
    // gives WSAEINVAL.
    EXPECT_EQ(ws.WSAGetLastError(), WSAEALREADY);
    EXPECT_EQ(ws.WSACancelAsyncRequest(h), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEALREADY);
}

// A cancel made by a message handler while the answer is ready either beats
// the answer (which then never comes) or finds it delivered already.
TEST_F(Lookup, ACancelBeatsTheAnswerOrFindsItDelivered)
{
    constexpr UINT kCancelMsg = WM_USER + 5;
    std::vector<UINT> seen;
    HANDLE h = 0;
    int result = 0;
    int error = 0;
    // The handler captures h by reference; it is assigned below, before the cancel message is
    // posted, so the handler sees the real handle.
    HWND hwnd = AllocateHWnd([&](TMessage& m) {
        seen.push_back(m.Msg);
        if (m.Msg == kCancelMsg) {
            result = ws.WSACancelAsyncRequest(h);
            error = result == 0 ? 0 : ws.WSAGetLastError();
        }
    });
    h = ws.WSAAsyncGetHostByName(hwnd, kLookupMsg, "mail.test", buffer, sizeof buffer);
    ASSERT_NE(h, 0u);
    // The answer is found meanwhile; the cancel is queued behind it.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(PostMessage(hwnd, kCancelMsg, 0, 0));
    PumpUntil([&] { return std::find(seen.begin(), seen.end(), kCancelMsg) != seen.end(); }, 5s);
    // Pumping on after the cancel gives a late answer the chance to show up.
    PumpFor(200ms);
    DeallocateHWnd(hwnd);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), kCancelMsg) << "an answer came after its cancel";
    // Two messages mean the answer came first and the cancel was too late; one means the cancel
    // won, so the buffer must be unwritten.
    if (seen.size() > 1) {
        EXPECT_EQ(result, SOCKET_ERROR);
        EXPECT_EQ(error, WSAEALREADY);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(Untouched());
    }
}

TEST_F(Lookup, CleanupCancelsWhatIsPending)
{
    HANDLE hanging = Start("slow.test");
    HANDLE ready = Start("mail.test");
    ASSERT_EQ(ws.WSACleanup(), 0);
    WSADATA data;
    // Starting again shows that the new session neither delivers the old answers nor knows the old
    // handles.
    ASSERT_EQ(ws.WSAStartup(0x0101, &data), 0);
    PumpFor(200ms);
    EXPECT_EQ(Find(hanging), nullptr);
    EXPECT_EQ(Find(ready), nullptr);
    EXPECT_TRUE(Untouched());
    EXPECT_EQ(ws.WSACancelAsyncRequest(hanging), SOCKET_ERROR);
}

TEST_F(Lookup, TheFileIsReadWhenTheRequestIsMade)
{
    alignas(8) char first[MAXGETHOSTSTRUCT];
    // Needs its own buffer, since the second request is answered into the shared one.
    HANDLE before = Start("mail.test", sizeof first, first);
    {
        ScopedHostsFile other("192.0.2.9 mail.test\n");
        HANDLE during = Start("mail.test");
        const TMessage* m = Reply(during);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(SelectError(m->LParam), 0);
        EXPECT_EQ(std::memcmp(Host().h_addr_list[0], "\xc0\x00\x02\x09", 4), 0);
    }
    // Answered only now, after the other file has come and gone, yet with the address from the
    // file in force at the request.
    ASSERT_NE(Reply(before), nullptr);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const hostent*>(first)->h_addr_list[0], "\x7f\0\0\x01", 4), 0);
}

TEST_F(Lookup, AnUnreadableHostsFileAnswersNothing)
{
    ScopedHostsFile scoped("");
    setenv("SKRIVO_HOSTS", "/nonexistent/skrivo-hosts", 1);
    const TMessage* m = Reply(Start("mail.test"));
    ASSERT_NE(m, nullptr);
    // A file that can't be read is a different error from a name that isn't in it, which gives
    // WSAHOST_NOT_FOUND.
    EXPECT_EQ(SelectError(m->LParam), WSANO_RECOVERY);
}

TEST_F(Lookup, WithoutAHostsFileDottedDecimalStillNeedsNoResolver)
{
    const char* saved = std::getenv("SKRIVO_HOSTS");
    const std::string path = saved ? saved : "";
    unsetenv("SKRIVO_HOSTS");
    const TMessage* m = Reply(Start("127.0.0.1"));
    // Restored before the assertions, because a failing ASSERT leaves the test at once.
    setenv("SKRIVO_HOSTS", path.c_str(), 1);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(SelectError(m->LParam), 0);
    EXPECT_EQ(std::memcmp(Host().h_addr_list[0], "\x7f\0\0\x01", 4), 0);
}

TEST_F(Lookup, BlockingGethostbynameUsesTheSameFile)
{
    hostent* h = ws.gethostbyname("smtp.test");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "mail.test");
    EXPECT_EQ(ws.gethostbyname("unknown.test"), nullptr);
    EXPECT_EQ(ws.WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(ws.gethostbyname("slow.test"), nullptr);
    // A blocking call can't stay silent as the asynchronous one does, so a hanging name fails with
    // WSATRY_AGAIN.
    EXPECT_EQ(ws.WSAGetLastError(), WSATRY_AGAIN);
}

TEST_F(Lookup, BadArguments)
{
    EXPECT_EQ(ws.WSAAsyncGetHostByName(log.hwnd(), kLookupMsg, nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(ws.WSAAsyncGetHostByName(log.hwnd(), kLookupMsg, "mail.test", nullptr, 0), 0u);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEFAULT);
}

} // namespace
