/*
 * Turns bytes into base64 appended to a TSecret, and base64 text back into bytes, refusing every
 * spelling but one. The encoder looks characters up in the alphabet table while the decoder maps
 * them back by range tests, so both must keep the same order. Nothing is kept between calls.
 */
#include "mail/base64_text.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The casts to an unsigned byte matter: a negative char would be sign-extended and push the index
// v >> 18 past the table.
void AppendBase64(std::string_view bytes, TSecret& out)
{
    std::size_t i = 0;
    char quad[4];
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        quad[0] = kAlphabet[v >> 18];
        quad[1] = kAlphabet[(v >> 12) & 63];
        quad[2] = kAlphabet[(v >> 6) & 63];
        quad[3] = kAlphabet[v & 63];
        out.Append(std::string_view(quad, 4));
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left, 0x4D, gives the values 19 and 16 and so "TQ==".
    if (rest != 0) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        quad[0] = kAlphabet[v >> 18];
        quad[1] = kAlphabet[(v >> 12) & 63];
        quad[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        quad[3] = '=';
        out.Append(std::string_view(quad, 4));
    }
    // The last group still spells out bytes of the input, so the stack copy is wiped.
    WipeBytes(quad, sizeof quad);
}

bool DecodeBase64(std::string_view text, std::string& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be padded. In "TQ==" pad is 2; in "TQ=A" it stays 0, so
        // Base64Value refuses the "=".
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k)
            if ((v[k] = Base64Value(text[i + k])) < 0) {
                out.clear();
                return false;
            }
        for (int k = 4 - pad; k < 4; ++k)
            v[k] = 0;
        // The bits padding leaves over must be zero, so one text has one meaning.
        if ((pad == 1 && (v[2] & 3) != 0) || (pad == 2 && (v[1] & 15) != 0)) {
            out.clear();
            return false;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out += static_cast<char>(n >> 16);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 255);
        if (pad < 1)
            out += static_cast<char>(n & 255);
    }
    return true;
}
