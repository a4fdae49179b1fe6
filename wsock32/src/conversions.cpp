// Byte order and the text form of addresses.
#include "entries.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>

namespace wsock32 {

namespace {

// One part of an address: decimal, octal with a leading 0, hex with 0x.
bool ParsePart(const char*& p, std::uint64_t& value)
{
    unsigned base = 10;
    // The 0 is not skipped, so a lone "0" still goes through the loop as an octal digit and gives
    // 0.
    if (*p == '0') {
        base = 8;
        if (p[1] == 'x' || p[1] == 'X') {
            base = 16;
            p += 2;
            // At least one digit must follow the prefix; a bare "0x" would otherwise pass as 0.
            if (!std::isxdigit(static_cast<unsigned char>(*p)))
                return false;
        }
    } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    value = 0;
    for (;; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        unsigned digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        else
            break;
        // Refuses 8 and 9 in octal, so "08" is an error and not 8.
        if (digit >= base)
            return false;
        value = value * base + digit;
        // Tested after every digit, so the 64-bit value cannot wrap however long the text is.
        if (value > 0xFFFFFFFFu)
            return false;
    }
    return true;
}

} // namespace

u_long HtoNl(u_long v) { return htonl(v); }
u_short HtoNs(u_short v) { return htons(v); }
u_long NtoHl(u_long v) { return ntohl(v); }
u_short NtoHs(u_short v) { return ntohs(v); }

// "a.b.c.d", "a.b.c" (c 16 bits), "a.b" (b 24 bits) or "a" (32 bits), as
// Windows and BSD read them; trailing blanks are allowed.
u_long InetAddr(const char* cp)
{
    if (!cp)
        return INADDR_NONE;
    std::uint64_t parts[4];
    int count = 0;
    const char* p = cp;
    while (true) {
        // The count is tested first, which keeps a fifth part from being written past the array. A
        // trailing dot fails in ParsePart, which finds no digit.
        if (count == 4 || !ParsePart(p, parts[count]))
            return INADDR_NONE;
        ++count;
        if (*p != '.')
            break;
        ++p;
    }
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p != '\0')
        return INADDR_NONE;
    std::uint64_t host = 0;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF)
            return INADDR_NONE;
        host |= parts[i] << (24 - 8 * i);
    }
    // The last part fills all the bytes left over. "10.1.258" has three parts, so the limit is
    // 0xFFFF and 258 becomes the bytes 1.2, giving 10.1.1.2.
    const std::uint64_t lastMax = 0xFFFFFFFFu >> (8 * (count - 1));
    if (parts[count - 1] > lastMax)
        return INADDR_NONE;
    host |= parts[count - 1];
    return htonl(static_cast<std::uint32_t>(host));
}

char* InetNtoa(winsock::in_addr in)
{
    // Fits the longest text, 15 characters and the ending zero. The next call on the same thread
    // overwrites it, so callers must copy what they keep.
    thread_local char text[16];
    const auto host = ntohl(in.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (host >> 24) & 0xFF, (host >> 16) & 0xFF,
                  (host >> 8) & 0xFF, host & 0xFF);
    return text;
}

} // namespace wsock32
