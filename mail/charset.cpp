#include "mail/charset.h"

namespace {

// The code point of the sequence at `at`, and its length; 0 when the bytes
// there are no well-formed UTF-8.
std::size_t NextCharacter(std::string_view text, std::size_t at, char32_t& cp)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, least = 0x80, cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, least = 0x800, cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Whether every character is well-formed and at most `highest`.
bool AllUpTo(std::string_view text, char32_t highest)
{
    char32_t cp = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = NextCharacter(text, at, cp);
        if (n == 0 || cp > highest)
            return false;
        at += n;
    }
    return true;
}

} // namespace

bool IsUtf8(std::string_view text) { return AllUpTo(text, 0x10FFFF); }

bool FitsLatin1(std::string_view utf8) { return AllUpTo(utf8, 0xFF); }

const char* MessageCharset(const std::vector<std::string_view>& utf8Texts)
{
    for (std::string_view text : utf8Texts)
        if (!FitsLatin1(text))
            return kCharsetUtf8;
    return kCharsetLatin1;
}

std::string InCharset(std::string_view utf8, std::string_view charset)
{
    if (charset != kCharsetLatin1)
        return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    char32_t cp = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t n = NextCharacter(utf8, at, cp);
        out += n != 0 && cp <= 0xFF ? static_cast<char>(cp) : '?';
        at += n != 0 ? n : 1;
    }
    return out;
}
