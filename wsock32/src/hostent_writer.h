// Writing a Windows hostent record, with everything it points to, into a
// caller's buffer.
#pragma once

#include "resolver.h"

namespace wsock32 {

// Bytes the record for `answer` takes.
int HostEntSize(const HostAnswer& answer);
// Writes the record at the start of `buffer` (all pointers pointing inside
// it); false, writing nothing, when `length` is too small.
bool WriteHostEnt(const HostAnswer& answer, char* buffer, int length);

} // namespace wsock32
