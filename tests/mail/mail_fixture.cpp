/*
 * Stands in for the network below the component: three entries of the Winsock table are pointed at
 * functions that work on the variables of this file. CaptureSend appends to g_wire what it
 * accepts, and the other two answer from g_lastError and g_hostName. That state is shared by the
 * whole process, so constructing a WireSeam resets it. MailTest adds the recorder of events and
 * the folder.
 */
#include "mail_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>

namespace {

std::string g_wire;
int g_maxPerCall = 0;
int g_wouldBlockEvery = 0;
int g_calls = 0;
int g_lastError = 0;
std::string g_hostName;

int CaptureSend(winsock::SOCKET, const char* buf, int len, int)
{
    ++g_calls;
    // Calls count from 1 after a reset, so with 3 the calls 3, 6 and 9 append nothing and the
    // sender has to offer the same bytes again.
    if (g_wouldBlockEvery > 0 && g_calls % g_wouldBlockEvery == 0) {
        g_lastError = winsock::WSAEWOULDBLOCK;
        return winsock::SOCKET_ERROR;
    }
    g_lastError = 0;
    const int n = g_maxPerCall > 0 && len > g_maxPerCall ? g_maxPerCall : len;
    g_wire.append(buf, static_cast<std::size_t>(n));
    return n;
}

int LastErrorOfSeam() { return g_lastError; }

int HostNameOfSeam(char* name, int len)
{
    // The name needs room for its terminating zero, so a length equal to len already fails.
    if (g_hostName.empty() || static_cast<int>(g_hostName.size()) >= len) {
        g_lastError = winsock::WSAEFAULT;
        return winsock::SOCKET_ERROR;
    }
    std::memcpy(name, g_hostName.c_str(), g_hostName.size() + 1);
    g_lastError = 0;
    return 0;
}

template <std::uint16_t Ordinal, typename Fn>
void Install(Fn fn)
{
    WinsockEntries[static_cast<std::size_t>(winsock_entry::IndexOf(Ordinal))] = reinterpret_cast<FARPROC>(fn);
}

} // namespace

// The table is copied in the initializer, before Install overwrites it; the destructor puts that
// copy back.
WireSeam::WireSeam() : saved_(WinsockEntries)
{
    g_wire.clear();
    g_maxPerCall = 0;
    g_wouldBlockEvery = 0;
    g_calls = 0;
    g_lastError = 0;
    g_hostName = "mailhost.example";
    Install<19>(&CaptureSend);
    Install<111>(&LastErrorOfSeam);
    Install<57>(&HostNameOfSeam);
}

WireSeam::~WireSeam() { WinsockEntries = saved_; }

std::string& WireSeam::Wire() { return g_wire; }
void WireSeam::SetMaxPerCall(int bytes) { g_maxPerCall = bytes; }
void WireSeam::SetWouldBlockEvery(int n) { g_wouldBlockEvery = n; }
int WireSeam::Calls() { return g_calls; }
void WireSeam::SetHostName(const std::string& name) { g_hostName = name; }

void PrintTo(const InfoEvent& e, std::ostream* os) { *os << "{" << static_cast<int>(e.info) << ", \"" << e.text << "\"}"; }

void MailTest::SetUp()
{
    char pattern[] = "/tmp/skrivo-mail-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    mail_.OnMailInfo = [this](TObject* sender, SkrivoInfo info, const std::string& text) {
        EXPECT_EQ(sender, &mail_);
        if (info == skTraceOut)
            return;
        events_.push_back({info, text});
        if (onInfo)
            onInfo(info, text);
    };
}

void MailTest::TearDown()
{
    // With an error code, remove_all reports a failure here instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string MailTest::WriteFile(const std::string& name, const std::string& bytes)
{
    const std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
}

std::vector<std::string> MailTest::EventTexts(SkrivoInfo info) const
{
    std::vector<std::string> texts;
    for (const auto& e : events_)
        if (e.info == info)
            texts.push_back(e.text);
    return texts;
}

std::string BinaryBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run; the shift skips the
    // low bits, which repeat after a short period.
    unsigned x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    return bytes;
}
