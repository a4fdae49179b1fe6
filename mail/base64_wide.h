// Base64 of many 3-byte groups at once with the processor's vector unit,
// where it has one; the caller encodes what is left.
#pragma once

#include <cstddef>

namespace mailenc {

// Encodes the `groups` groups at `in` into `out` (4 characters each) and
// returns how many it did: all of them, or 0 without a vector unit or for
// fewer than 10 groups. Reads no byte outside the groups.
std::size_t Base64WideGroups(const unsigned char* in, std::size_t groups, char* out);
// The same for `lines` lines of `groups` groups each, every one followed by
// CR LF; returns the lines done: all of them, or 0.
std::size_t Base64WideLines(const unsigned char* in, std::size_t lines, std::size_t groups, char* out);

} // namespace mailenc
