// The process-wide table of sockets-library entry points, filled by ordinal
// in table order by LoadWinsock and called only through these accessors.
#pragma once

#include "platform/library.h"
#include "wsock32/winsock.h"

#include <array>
#include <iterator>
#include <cstdint>
#include <type_traits>

constexpr int kWinsockEntryCount = static_cast<int>(std::size(winsock::kOrdinals));

// The published ordinals, in the order they are resolved.
constexpr std::array<std::uint16_t, kWinsockEntryCount> kWinsockOrdinals = std::to_array(winsock::kOrdinals);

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
consteval int IndexOf(winsock::Ordinal ordinal) { return IndexOf(static_cast<std::uint16_t>(ordinal)); }

template <typename Fn, winsock::Ordinal Entry>
Fn Get()
{
    // Through a template argument: clang 14 rejects the direct call here.
    return reinterpret_cast<Fn>(WinsockEntries[std::integral_constant<std::size_t, IndexOf(Entry)>::value]);
}

inline auto closesocket() { return Get<winsock::closesocket_t, winsock::Ordinal::closesocket>(); }
inline auto connect() { return Get<winsock::connect_t, winsock::Ordinal::connect>(); }
inline auto htons() { return Get<winsock::htons_t, winsock::Ordinal::htons>(); }
inline auto inet_addr() { return Get<winsock::inet_addr_t, winsock::Ordinal::inet_addr>(); }
inline auto inet_ntoa() { return Get<winsock::inet_ntoa_t, winsock::Ordinal::inet_ntoa>(); }
inline auto recv() { return Get<winsock::recv_t, winsock::Ordinal::recv>(); }
inline auto send() { return Get<winsock::send_t, winsock::Ordinal::send>(); }
inline auto socket() { return Get<winsock::socket_t, winsock::Ordinal::socket>(); }
inline auto gethostname() { return Get<winsock::gethostname_t, winsock::Ordinal::gethostname>(); }
inline auto WSAAsyncSelect() { return Get<winsock::WSAAsyncSelect_t, winsock::Ordinal::WSAAsyncSelect>(); }
inline auto WSAAsyncGetHostByName() { return Get<winsock::WSAAsyncGetHostByName_t, winsock::Ordinal::WSAAsyncGetHostByName>(); }
inline auto WSACancelAsyncRequest() { return Get<winsock::WSACancelAsyncRequest_t, winsock::Ordinal::WSACancelAsyncRequest>(); }
inline auto WSAGetLastError() { return Get<winsock::WSAGetLastError_t, winsock::Ordinal::WSAGetLastError>(); }
inline auto WSAStartup() { return Get<winsock::WSAStartup_t, winsock::Ordinal::WSAStartup>(); }
inline auto WSACleanup() { return Get<winsock::WSACleanup_t, winsock::Ordinal::WSACleanup>(); }

} // namespace winsock_entry
