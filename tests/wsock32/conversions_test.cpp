// Byte order, address text and the host name.
#include "event_log.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using namespace winsock;

// The expected address in host order, to keep the table readable.
struct AddrCase {
    const char* text;
    std::uint32_t host;
};

TEST(Conversions, InetAddrReadsTheWindowsForms)
{
    const WinsockApi& ws = Api();
    ASSERT_NE(ws.module, 0u);
    // The last part fills all the bytes that are left: in 10.1.258, 258 is 0x0102 and gives the
    // bytes 1 and 2. Alone, 3232235796 is the whole of 0xC0A80114, the same address as
    // 192.168.1.20.
    const AddrCase cases[] = {
        {"127.0.0.1", 0x7F000001},
        {"192.168.1.20", 0xC0A80114},
        {"0.0.0.0", 0},
        {"1.2.3.4 ", 0x01020304},       // trailing blank
        {"0x7f.1", 0x7F000001},         // a.b: b fills 24 bits
        {"10.1.258", 0x0A010102},       // a.b.c: c fills 16 bits
        {"3232235796", 0xC0A80114},     // one 32-bit number
        {"017.0.0.1", 0x0F000001},      // octal part
        {"0xC0.0xa8.1.0x14", 0xC0A80114},
    };
    // inet_addr answers in network order; ntohl brings that to the table's host order, so the
    // comparison does not depend on the machine.
    for (const auto& c : cases)
        EXPECT_EQ(ws.ntohl(ws.inet_addr(c.text)), c.host) << c.text;
    for (const char* bad : {"abc", "", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "1..2.3", "1.2.3.",
                            "08.1.1.1", "0x", "1.2.3.4x", "-1.2.3.4", "1.2.65536", "4294967296"})
        EXPECT_EQ(ws.inet_addr(bad), INADDR_NONE) << bad;
    EXPECT_EQ(ws.inet_addr(nullptr), INADDR_NONE);
}

TEST(Conversions, InetNtoaAndByteOrder)
{
    const WinsockApi& ws = Api();
    ASSERT_NE(ws.module, 0u);
    in_addr a{ws.htonl(0xC0A80114)};
    EXPECT_STREQ(ws.inet_ntoa(a), "192.168.1.20");
    a.s_addr = ws.inet_addr("255.255.255.254");
    EXPECT_STREQ(ws.inet_ntoa(a), "255.255.255.254");

    // Network order is big-endian whatever the host is.
    const winsock::u_short port = ws.htons(0x1234);
    // Reads the byte at the lowest address, which in network order is the high one: 0x12 of
    // 0x1234.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&port)[0], 0x12);
    EXPECT_EQ(ws.ntohs(port), 0x1234);
    const winsock::u_long v = ws.htonl(0x01020304);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&v)[0], 0x01);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&v)[3], 0x04);
    EXPECT_EQ(ws.ntohl(v), 0x01020304u);
}

using HostName = WinsockTest;

TEST_F(HostName, MatchesTheSystemAndRefusesASmallBuffer)
{
    char system[256] = {};
    // One byte is held back so that the zeroed buffer keeps a terminator even if the system call
    // fills the rest.
    ASSERT_EQ(::gethostname(system, sizeof system - 1), 0);
    const std::size_t length = std::strlen(system);

    ws.WSASetLastError(WSAECONNRESET);
    char name[256];
    ASSERT_EQ(ws.gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, system);
    EXPECT_EQ(ws.WSAGetLastError(), 0);

    // Exactly enough room for the name and its terminator.
    std::string exact(length + 1, '\x7f');
    EXPECT_EQ(ws.gethostname(exact.data(), static_cast<int>(length + 1)), 0);
    EXPECT_STREQ(exact.c_str(), system);

    // One byte less than above: for a name of four letters 5 is enough and 4 must fail, as the
    // terminator counts. The fill byte makes even a partial write show.
    std::string small(length, '\x7f');
    EXPECT_EQ(ws.gethostname(small.data(), static_cast<int>(length)), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(small, std::string(length, '\x7f')) << "a refused call wrote to the buffer";
}

} // namespace
