/*
 * Gives the process-wide table its first contents, so that a component used before a library is
 * loaded sees ordinary sockets failures. Each stub returns the failure value its caller tests for,
 * and the WSAGetLastError stub then supplies the reason. LoadWinsock later replaces the entries.
 */
#include "socket/winsock_table.h"

namespace {

// Until a library fills the table, the entries the component calls fail the
// way a library that was never started does, instead of jumping to nothing.
using namespace winsock;

int NotStarted() { return WSANOTINITIALISED; }
int FailInt() { return SOCKET_ERROR; }
int StubClose(SOCKET) { return FailInt(); }
int StubConnect(SOCKET, const sockaddr*, int) { return FailInt(); }
// Does the real swap, since htons has no way to report failure: port 25, 0x0019, becomes 0x1900.
// SetPort thus works before a library is loaded.
winsock::u_short StubHtons(winsock::u_short v) { return static_cast<winsock::u_short>((v >> 8) | (v << 8)); }
winsock::u_long StubInetAddr(const char*) { return INADDR_NONE; }
char* StubInetNtoa(in_addr)
{
    // Static, because the caller reads the text after the return.
    static char none[] = "";
    return none;
}
int StubRecv(SOCKET, char*, int, int) { return FailInt(); }
int StubSend(SOCKET, const char*, int, int) { return FailInt(); }
SOCKET StubSocket(int, int, int) { return INVALID_SOCKET; }
int StubGetHostName(char*, int) { return FailInt(); }
int StubAsyncSelect(SOCKET, HWND, u_int, std::int32_t) { return FailInt(); }
// A zero handle is how ResolveHost recognises a refused lookup.
HANDLE StubGetHostByName(HWND, u_int, const char*, char*, int) { return 0; }
int StubCancel(HANDLE) { return FailInt(); }
int StubStartup(WORD, WSADATA*) { return WSASYSNOTREADY; }
int StubCleanup() { return FailInt(); }

std::array<FARPROC, kWinsockEntryCount> Initial()
{
    // Ordinals without a stub below stay null and must not be called before loading.
    std::array<FARPROC, kWinsockEntryCount> t{};
    auto set = [&t](Ordinal ordinal, auto fn) {
        for (std::size_t i = 0; i < t.size(); ++i)
            if (kWinsockOrdinals[i] == static_cast<std::uint16_t>(ordinal))
                t[i] = reinterpret_cast<FARPROC>(fn);
    };
    set(Ordinal::closesocket, &StubClose);
    set(Ordinal::connect, &StubConnect);
    set(Ordinal::htons, &StubHtons);
    set(Ordinal::inet_addr, &StubInetAddr);
    set(Ordinal::inet_ntoa, &StubInetNtoa);
    set(Ordinal::recv, &StubRecv);
    set(Ordinal::send, &StubSend);
    set(Ordinal::socket, &StubSocket);
    set(Ordinal::gethostname, &StubGetHostName);
    set(Ordinal::WSAAsyncSelect, &StubAsyncSelect);
    set(Ordinal::WSAAsyncGetHostByName, &StubGetHostByName);
    set(Ordinal::WSACancelAsyncRequest, &StubCancel);
    set(Ordinal::WSAGetLastError, &NotStarted);
    set(Ordinal::WSAStartup, &StubStartup);
    set(Ordinal::WSACleanup, &StubCleanup);
    return t;
}

} // namespace

std::array<FARPROC, kWinsockEntryCount> WinsockEntries = Initial();
