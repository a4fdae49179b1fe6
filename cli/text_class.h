// What option values may hold.
#pragma once

#include <string_view>

// A C0 control character or DEL.
bool HasControl(std::string_view text);
// Every byte below 0x80.
bool IsAscii(std::string_view text);
