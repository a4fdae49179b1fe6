/*
 * Converts text between UTF-8 and ISO-8859-1 and words the errors. Utf8ToLatin1 copies ASCII bytes
 * directly and passes other sequences to Decode, which takes their length from Utf8SequenceLength
 * and checks the rest. The first bad sequence ends the conversion. No state is kept between calls.
 */
#include "mail/latin1.h"

#include <cstdio>

std::size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

namespace {

// Decodes one sequence at `in[i]`; returns its length, or 0 when invalid.
std::size_t Decode(std::string_view in, std::size_t i, char32_t& cp)
{
    auto lead = static_cast<unsigned char>(in[i]);
    std::size_t n = Utf8SequenceLength(lead);
    // Checked before the loop reads in[i + k], so a sequence cut off by the end of the input is
    // invalid.
    if (n == 0 || i + n > in.size())
        return 0;
    if (n == 1) {
        cp = lead;
        return 1;
    }
    // Keeps the lead's payload bits: for C3 A9, n is 2, the mask 0x1F leaves 3, and the loop makes
    // (3 << 6) | 0x29 = 0xE9.
    cp = lead & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(in[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 passes the loop but decodes to 0, below the 0x800 minimum for three bytes.
    if (cp < kMinimum[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

} // namespace

bool Utf8ToLatin1(std::string_view in, std::string& out, ConversionError& error)
{
    out.clear();
    // Enough for any input, as each sequence gives one byte.
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = Decode(in, i, cp);
        if (n == 0) {
            error = {ConversionError::InvalidUtf8, 0, i};
            return false;
        }
        if (cp > 0xFF) {
            error = {ConversionError::NotLatin1, cp, i};
            return false;
        }
        out += static_cast<char>(cp);
        i += n;
    }
    error = {};
    return true;
}

std::string Describe(const ConversionError& error)
{
    switch (error.kind) {
    case ConversionError::NotLatin1: {
        char text[16];
        std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(error.codePoint));
        return std::string("character ") + text + " cannot be sent (ISO-8859-1 only)";
    }
    case ConversionError::InvalidUtf8:
        return "not valid UTF-8";
    case ConversionError::None:
        break;
    }
    return {};
}

std::string Latin1ToUtf8(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // b >> 6 is 2 or 3 here, so the lead is C2 or C3: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}
