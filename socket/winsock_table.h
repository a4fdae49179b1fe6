// The process-wide table of sockets-library entry points, filled by ordinal
// in table order by LoadWinsock and called only through these accessors.
#pragma once

#include "platform/library.h"
#include "wsock32/winsock.h"

#include <array>
#include <cstdint>
#include <type_traits>

constexpr int kWinsockEntryCount = 46;

// The published ordinals, in the order they are resolved.
constexpr std::array<std::uint16_t, kWinsockEntryCount> kWinsockOrdinals = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,
    17,  18,  19,  20,  21,  22,  23,  51,  52,  53,  54,  55,  56,  57,  101, 102,
    103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116};

// Shared by every socket component in the process; never cleared.
extern std::array<FARPROC, kWinsockEntryCount> WinsockEntries;

namespace winsock_entry {

// Index of an ordinal in the table (compile time only).
consteval int IndexOf(std::uint16_t ordinal)
{
    for (int i = 0; i < kWinsockEntryCount; ++i)
        if (kWinsockOrdinals[static_cast<std::size_t>(i)] == ordinal)
            return i;
    throw "not an entry of the table";
}

template <typename Fn, std::uint16_t Ordinal>
Fn Get()
{
    // Through a template argument: clang 14 rejects the direct call here.
    return reinterpret_cast<Fn>(WinsockEntries[std::integral_constant<std::size_t, IndexOf(Ordinal)>::value]);
}

inline auto closesocket() { return Get<winsock::closesocket_t, 3>(); }
inline auto connect() { return Get<winsock::connect_t, 4>(); }
inline auto htons() { return Get<winsock::htons_t, 9>(); }
inline auto inet_addr() { return Get<winsock::inet_addr_t, 10>(); }
inline auto inet_ntoa() { return Get<winsock::inet_ntoa_t, 11>(); }
inline auto recv() { return Get<winsock::recv_t, 16>(); }
inline auto send() { return Get<winsock::send_t, 19>(); }
inline auto socket() { return Get<winsock::socket_t, 23>(); }
inline auto gethostname() { return Get<winsock::gethostname_t, 57>(); }
inline auto WSAAsyncSelect() { return Get<winsock::WSAAsyncSelect_t, 101>(); }
inline auto WSAAsyncGetHostByName() { return Get<winsock::WSAAsyncGetHostByName_t, 103>(); }
inline auto WSACancelAsyncRequest() { return Get<winsock::WSACancelAsyncRequest_t, 108>(); }
inline auto WSAGetLastError() { return Get<winsock::WSAGetLastError_t, 111>(); }
inline auto WSAStartup() { return Get<winsock::WSAStartup_t, 115>(); }
inline auto WSACleanup() { return Get<winsock::WSACleanup_t, 116>(); }

} // namespace winsock_entry
