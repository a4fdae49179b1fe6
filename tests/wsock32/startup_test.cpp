// WSAStartup / WSACleanup: the start count and what calls without it get.
#include "event_log.h"

#include <cstring>
#include <thread>

namespace {

using namespace winsock;

// Checks the library's start count and the calls that depend on it. The fixture only makes sure
// the module loaded and never starts it, so each test begins from a count of zero and has to
// balance its own starts with cleanups. A test that left a start behind in the same process would
// break those that expect WSANOTINITIALISED.
class Startup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ws.module, 0u); }
    const WinsockApi& ws = Api();
};

TEST_F(Startup, DescribesItselfAsVersion11)
{
    WSADATA data;
    // The filler makes a field that WSAStartup leaves unset fail the checks below instead of
    // passing by luck.
    std::memset(&data, 0x55, sizeof data);
    ASSERT_EQ(ws.WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0101);
    EXPECT_STREQ(data.szDescription, "Skrivo Sockets 1.1");
    EXPECT_STREQ(data.szSystemStatus, "Running");
    EXPECT_GT(data.iMaxSockets, 0);
    EXPECT_GT(data.iMaxUdpDg, 0);
    EXPECT_EQ(ws.WSACleanup(), 0);
}

TEST_F(Startup, VersionsBelow11AreRefused)
{
    WSADATA data;
    // The low byte is the major version and the high byte the minor, so these are 1.0, 0.0 and
    // 0.1.
    for (WORD version : {WORD{0x0001}, WORD{0x0000}, WORD{0x0100}}) {
        EXPECT_EQ(ws.WSAStartup(version, &data), WSAVERNOTSUPPORTED) << std::hex << version;
    }
    // Refused starts are not counted.
    EXPECT_EQ(ws.WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSANOTINITIALISED);
    // A later version is answered with 1.1.
    ASSERT_EQ(ws.WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(ws.WSACleanup(), 0);
}

TEST_F(Startup, CountsStartsAndStopsAtTheLastCleanup)
{
    WSADATA data;
    ASSERT_EQ(ws.WSAStartup(0x0101, &data), 0);
    ASSERT_EQ(ws.WSAStartup(0x0101, &data), 0);
    // The count goes from two to one here, so the library must keep working until the second
    // cleanup.
    EXPECT_EQ(ws.WSACleanup(), 0);
    SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET) << "still started after one of two cleanups";
    EXPECT_EQ(ws.WSACleanup(), 0);
    // The last cleanup closed the socket and stopped the library.
    EXPECT_EQ(ws.closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(ws.WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(Startup, EveryCallWithoutAStartFailsNotInitialised)
{
    EventLog log;
    char buffer[MAXGETHOSTSTRUCT];
    const auto expectNotStarted = [&](bool failed, const char* what) {
        EXPECT_TRUE(failed) << what;
        EXPECT_EQ(ws.WSAGetLastError(), WSANOTINITIALISED) << what;
    };
    expectNotStarted(ws.socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET, "socket");
    // 0x100 is no open socket. Expecting WSANOTINITIALISED shows that the start count is checked
    // before the handle.
    expectNotStarted(ws.send(0x100, "x", 1, 0) == SOCKET_ERROR, "send");
    expectNotStarted(ws.recv(0x100, buffer, 1, 0) == SOCKET_ERROR, "recv");
    expectNotStarted(ws.closesocket(0x100) == SOCKET_ERROR, "closesocket");
    expectNotStarted(ws.WSAAsyncSelect(0x100, log.hwnd(), kSocketMsg, kAllEvents) == SOCKET_ERROR,
                     "WSAAsyncSelect");
    expectNotStarted(ws.gethostname(buffer, sizeof buffer) == SOCKET_ERROR, "gethostname");
    expectNotStarted(ws.WSAAsyncGetHostByName(log.hwnd(), kLookupMsg, "x", buffer, sizeof buffer) == 0,
                     "WSAAsyncGetHostByName");
    expectNotStarted(ws.WSACancelAsyncRequest(1) == SOCKET_ERROR, "WSACancelAsyncRequest");
}

TEST_F(Startup, LastErrorIsPerThreadAndSettable)
{
    ws.WSASetLastError(WSAECONNRESET);
    int other = -1;
    // Joining at once makes the other thread's value ready to read; a new thread starts with no
    // error, whatever this one has set.
    std::thread([&] { other = ws.WSAGetLastError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ws.WSAGetLastError(), WSAECONNRESET);
}

} // namespace
