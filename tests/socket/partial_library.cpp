// An ordinal table with every entry of the sockets library except
// MISSING_ORDINAL. The entries are only looked up, never called.
#include "platform/library.h"

#include <cstdint>

namespace {

// Distinct addresses, so a test can tell which entry landed where.
template <int N>
void Entry()
{
    static volatile int n = N;
    (void)n;
}

} // namespace

// The missing entry is published under an ordinal nobody asks for.
#define E(ord) OrdinalExport{std::uint16_t{(ord) == MISSING_ORDINAL ? 0xFFFF : (ord)}, &Entry<ord>}

extern "C" __attribute__((visibility("default"))) const OrdinalExport skrivo_ordinal_exports[] = {
    E(1),   E(2),   E(3),   E(4),   E(5),   E(6),   E(7),   E(8),   E(9),   E(10),
    E(11),  E(12),  E(13),  E(14),  E(15),  E(16),  E(17),  E(18),  E(19),  E(20),
    E(21),  E(22),  E(23),  E(51),  E(52),  E(53),  E(54),  E(55),  E(56),  E(57),
    E(101), E(102), E(103), E(104), E(105), E(106), E(107), E(108), E(109), E(110),
    E(111), E(112), E(113), E(114), E(115), E(116), OrdinalExport{0, nullptr},
};
