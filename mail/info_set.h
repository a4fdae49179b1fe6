// Which info codes a handler is called for: one bit per code.
#pragma once

#include "mail/codes.h"

#include <cstdint>

class TInfoSet {
public:
    static constexpr TInfoSet All() { return TInfoSet(~std::uint32_t{0}); }
    constexpr TInfoSet Without(SkrivoInfo info) const { return TInfoSet(bits_ & ~Bit(info)); }
    constexpr bool Has(SkrivoInfo info) const { return (bits_ & Bit(info)) != 0; }

private:
    constexpr explicit TInfoSet(std::uint32_t bits) : bits_(bits) {}
    static constexpr std::uint32_t Bit(SkrivoInfo info) { return std::uint32_t{1} << (info & 31); }

    std::uint32_t bits_;
};

static_assert(skResolvingAddress < 32, "one bit per info code");
