/*
 * Lays a host answer out as one block of bytes holding the record, its pointer lists, the
 * addresses and the name. Plan computes the offsets, and both the size query and the writer take
 * them from there, so the two cannot disagree. The pointers stored are absolute addresses, so a
 * block copied elsewhere would still point into the old buffer.
 */
#include "hostent_writer.h"

#include "entries.h"

#include <cstring>

namespace wsock32 {

namespace {

// hostent | aliases: null | address list: n pointers, null | addresses | name
struct Layout {
    std::size_t aliases;
    std::size_t addressList;
    std::size_t addresses;
    std::size_t name;
    std::size_t total;
};

Layout Plan(const HostAnswer& answer)
{
    const std::size_t n = answer.addresses.size();
    Layout l{};
    l.aliases = sizeof(winsock::hostent);
    l.addressList = l.aliases + sizeof(char*);
    // One pointer more than there are addresses, for the closing null: with two addresses and
    // 8-byte pointers, addresses starts 24 bytes after addressList, and name 8 bytes after that.
    l.addresses = l.addressList + (n + 1) * sizeof(char*);
    l.name = l.addresses + n * sizeof(std::uint32_t);
    l.total = l.name + answer.name.size() + 1;
    return l;
}

// The caller's buffer may not be aligned for pointers, so copy bytes.
template <typename T>
void Put(char* at, const T& value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

int HostEntSize(const HostAnswer& answer) { return static_cast<int>(Plan(answer).total); }

bool WriteHostEnt(const HostAnswer& answer, char* buffer, int length)
{
    const Layout l = Plan(answer);
    if (!buffer || length < 0 || static_cast<std::size_t>(length) < l.total)
        return false;
    winsock::hostent h{};
    h.h_name = buffer + l.name;
    h.h_aliases = reinterpret_cast<char**>(buffer + l.aliases);
    h.h_addrtype = static_cast<std::int16_t>(winsock::AF_INET);
    h.h_length = sizeof(std::uint32_t);
    h.h_addr_list = reinterpret_cast<char**>(buffer + l.addressList);
    Put(buffer, h);
    // The alias list is just its closing null: h_aliases is an empty list, not a null pointer.
    Put(buffer + l.aliases, static_cast<char*>(nullptr));
    for (std::size_t i = 0; i < answer.addresses.size(); ++i) {
        char* address = buffer + l.addresses + i * sizeof(std::uint32_t);
        Put(address, answer.addresses[i]);
        Put(buffer + l.addressList + i * sizeof(char*), address);
    }
    Put(buffer + l.addressList + answer.addresses.size() * sizeof(char*), static_cast<char*>(nullptr));
    std::memcpy(buffer + l.name, answer.name.c_str(), answer.name.size() + 1);
    return true;
}

} // namespace wsock32
