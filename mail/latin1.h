// The mail component sends ISO-8859-1 bytes; a Linux user's arguments and
// text files are UTF-8. These convert between the two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ConversionError {
    enum Kind { None, NotLatin1, InvalidUtf8 };
    Kind kind = None;
    char32_t codePoint = 0;  // the character that does not fit, for NotLatin1
    std::size_t offset = 0;  // byte offset of the offending sequence in the input
};

// Converts UTF-8 to ISO-8859-1. On failure `out` is unspecified and `error`
// says why.
bool Utf8ToLatin1(std::string_view in, std::string& out, ConversionError& error);

// "character U+20AC cannot be sent (ISO-8859-1 only)" or "not valid UTF-8".
std::string Describe(const ConversionError& error);

// Length of a UTF-8 sequence from its first byte; 0 for a byte that cannot
// begin one (continuation bytes, C0/C1 overlong leads, F5..FF).
std::size_t Utf8SequenceLength(unsigned char lead);

// Every ISO-8859-1 byte as its UTF-8 character; cannot fail.
std::string Latin1ToUtf8(std::string_view in);
