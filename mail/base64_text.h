// Base64 (RFC 4648) of short protocol texts: SASL responses and challenges.
#pragma once

#include "mail/secret.h"

#include <string>
#include <string_view>

void AppendBase64(std::string_view bytes, TSecret& out);
// The value (0 to 63) of a character of the standard alphabet; -1 for any
// other character, "=" included.
int Base64Value(char c);
// Strict: only the alphabet, padding only at the end to a multiple of four
// characters, and no stray bits in the last character. False (and `out`
// empty) for anything else.
bool DecodeBase64(std::string_view text, std::string& out);
