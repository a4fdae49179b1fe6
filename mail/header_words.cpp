// Recipient entries and RFC 1522 encoded words for header values.
#include "mail/Inetmail.h"

namespace {
constexpr std::size_t kValueMax = 999;
constexpr char kHexDigits[] = "0123456789ABCDEF";
} // namespace

void Skrivo::SplitAddress(const std::string& entry, std::string& address, std::string& name)
{
    const std::size_t bar = entry.find('|');
    if (bar == std::string::npos) {
        std::string whole = entry;
        address = std::move(whole);
        name.clear();
        return;
    }
    std::string before = entry.substr(0, bar);
    std::string after = entry.substr(bar + 1, kValueMax);
    address = std::move(before);
    name = std::move(after);
}

std::string Skrivo::EncodeWord(const std::string& text)
{
    if (!HasHighBytes(text))
        return text;
    std::string word = "=?ISO-8859-1?Q?";
    word.reserve(word.size() + 3 * text.size() + 2);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == ' ') {
            word += '_';
        } else if (b >= 33 && b <= 126 && b != '=' && b != '?' && b != '_') {
            word += c;
        } else {
            word += '=';
            word += kHexDigits[b >> 4];
            word += kHexDigits[b & 15];
        }
    }
    word += "?=";
    return word;
}

std::string Skrivo::EncodeHeaderLine(const std::string& line)
{
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos)
        return line;
    return line.substr(0, colon + 2) + EncodeWord(line.substr(colon + 2, kValueMax)) + "  ";
}
