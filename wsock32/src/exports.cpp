// The ordinal table: the library's only exported symbol.
#include "entries.h"
#include "platform/library.h"
#include "socket.h"

#include <array>
#include <iterator>

#ifndef WSOCK32_LINGER_LIMIT_MS
#define WSOCK32_LINGER_LIMIT_MS 10000
#endif

namespace wsock32 {
const int kLingerLimitMs = WSOCK32_LINGER_LIMIT_MS;
} // namespace wsock32

namespace {

template <typename Fn>
FARPROC P(Fn fn)
{
    return reinterpret_cast<FARPROC>(fn);
}

#ifdef WSOCK32_OMIT_GETHOSTNAME
constexpr std::uint16_t kOmitted = static_cast<std::uint16_t>(winsock::Ordinal::gethostname);
#else
constexpr std::uint16_t kOmitted = 0;
#endif

// Each entry is checked against its published signature.
#define WINSOCK_EXPORT(ordinal, name, impl, result, params) \
    OrdinalExport{ordinal, P(static_cast<winsock::name##_t>(&wsock32::impl))},
const OrdinalExport kEntries[] = {WINSOCK_ENTRIES(WINSOCK_EXPORT)};
#undef WINSOCK_EXPORT

using Table = std::array<OrdinalExport, std::size(kEntries) + 1>;

// Without the omitted entry; zero rows end the table.
Table Published()
{
    Table t{};
    std::size_t n = 0;
    for (const OrdinalExport& e : kEntries)
        if (e.ordinal != kOmitted)
            t[n++] = e;
    return t;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const Table skrivo_ordinal_exports = Published();
