// The charset of a message whose texts arrive as UTF-8 (a user's arguments,
// files and widgets): ISO-8859-1 when every text fits it, so that such a
// message goes out as it always has, UTF-8 otherwise. Pure functions, for the
// command-line tool and the program to decide a message's Skrivo::Charset and
// to convert its texts before they are handed to the component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr char kCharsetLatin1[] = "ISO-8859-1";
inline constexpr char kCharsetUtf8[] = "UTF-8";

// Well-formed UTF-8 (RFC 3629): no overlong forms, surrogates, values past
// U+10FFFF or cut sequences.
bool IsUtf8(std::string_view text);

// Well-formed UTF-8 whose every character is one of ISO-8859-1
// (U+0000 to U+00FF).
bool FitsLatin1(std::string_view utf8);

// "ISO-8859-1" when every text FitsLatin1, else "UTF-8". The texts are the
// ones the message shows: sender and recipient names, subject, extra header
// values and the body.
const char* MessageCharset(const std::vector<std::string_view>& utf8Texts);

// A UTF-8 text as the component takes it for `charset`: its ISO-8859-1 bytes
// for "ISO-8859-1" (a character beyond it becomes "?"; call FitsLatin1
// first), the text itself for "UTF-8".
std::string InCharset(std::string_view utf8, std::string_view charset);
