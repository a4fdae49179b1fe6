// SMTP's limit for a line of a message (RFC 5321 4.5.3.1.6, RFC 5322 2.1.1),
// CR LF not counted, and what dot transparency takes of it.
#pragma once

#include <cstddef>

constexpr std::size_t kLineMax = 998;

// The most characters a line that begins with `first` may hold so that it
// keeps to the limit on the wire: a leading "." is sent doubled.
constexpr std::size_t LineRoom(char first) { return first == '.' ? kLineMax - 1 : kLineMax; }
