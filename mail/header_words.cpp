// Recipient entries, RFC 1522 encoded words for header values, display names
// and the folding of long header lines.
#include "mail/Inetmail.h"
#include "mail/writer_support.h"

namespace {
constexpr std::size_t kValueMax = 999;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kWordStart[] = "=?ISO-8859-1?Q?";
constexpr char kWordEnd[] = "?=";
// RFC 2047: an encoded word is at most 75 characters long.
constexpr std::size_t kWordMax = 75;
// RFC 2047 allows at most 76 characters in a line that holds an encoded
// word; RFC 5322 asks for 78 at most. Folding aims at the smaller.
constexpr std::size_t kFoldWidth = 76;
// RFC 5322's limit for a line, CR LF not counted.
constexpr std::size_t kLineMax = 998;
// RFC 5321's path limit, less the angle brackets.
constexpr std::size_t kAddressMax = 254;

// Q encoding of one byte; in a phrase only letters, digits and "!*+-/"
// stand for themselves (RFC 2047 5(3)).
bool StandsForItself(unsigned char b, bool phrase)
{
    if (phrase)
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!' ||
               b == '*' || b == '+' || b == '-' || b == '/';
    return b >= 33 && b <= 126 && b != '=' && b != '?' && b != '_';
}

// The text as encoded words of at most 75 characters, separated by blanks;
// the first leaves room for `lead` characters before it on its line, so
// that no fold is needed before it. An escape is never split between words.
std::string EncodeWords(const std::string& text, bool phrase, std::size_t lead)
{
    const std::size_t frame = (sizeof kWordStart - 1) + (sizeof kWordEnd - 1);
    std::size_t room = kWordMax - frame;
    if (lead + kWordMax > kFoldWidth && kFoldWidth > lead + frame + 3)
        room = kFoldWidth - lead - frame;
    std::string words;
    std::string word;
    auto close = [&] {
        if (!words.empty())
            words += ' ';
        words += kWordStart + word + kWordEnd;
        word.clear();
    };
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        std::string code;
        if (b == ' ') {
            code = "_";
        } else if (StandsForItself(b, phrase)) {
            code = std::string(1, c);
        } else {
            code = {'=', kHexDigits[b >> 4], kHexDigits[b & 15]};
        }
        if (word.size() + code.size() > room) {
            close();
            room = kWordMax - frame;
        }
        word += code;
    }
    if (!word.empty() || words.empty())
        close();
    return words;
}

bool HoldsSpecials(const std::string& text)
{
    return text.find_first_of("()<>[]:;@\\,.\"") != std::string::npos;
}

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

bool Skrivo::IsSendableAddress(const std::string& address)
{
    if (address.size() > kAddressMax)
        return false;
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127 || c == '<' || c == '>')
            return false;
    }
    return true;
}

std::string Skrivo::EncodeWord(const std::string& text)
{
    if (!HasHighBytes(text))
        return text;
    return EncodeWords(text, false, 0);
}

std::string Skrivo::EncodeHeaderLine(const std::string& line)
{
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos)
        return line;
    const std::string value = line.substr(colon + 2, kValueMax);
    if (!HasHighBytes(value))
        return line.substr(0, colon + 2) + value + "  ";
    return line.substr(0, colon + 2) + EncodeWords(value, false, colon + 2) + "  ";
}

namespace mailwriter {

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string DisplayName(const std::string& name, std::size_t lead)
{
    if (Skrivo::HasHighBytes(name))
        return EncodeWords(name, true, lead);
    if (HoldsSpecials(name))
        return Quoted(name);
    return name;
}

std::string FoldHeaderLine(const std::string& line)
{
    if (line.size() <= kFoldWidth)
        return line;
    // Where a fold may go: the first blank of a run after the colon, with
    // a non-blank after it, so that no continuation line is blank. A line
    // without a colon is no field to fold; it is only kept to the limit.
    const std::size_t colon = line.find(':');
    const bool foldable = colon != std::string::npos;
    std::string out;
    std::size_t start = 0;  // where the current output line begins in `line`
    std::size_t added = 0;  // 1 when that line begins with a blank put in here
    std::size_t candidate = std::string::npos;
    const std::size_t lastNonBlank = line.find_last_not_of(' ');
    for (std::size_t i = foldable ? colon + 2 : 1; i < line.size(); ++i) {
        if (foldable && line[i] == ' ' && i > start && i < lastNonBlank && line[i - 1] != ' ')
            candidate = i;
        const std::size_t length = i - start + added;
        if (length >= kFoldWidth && candidate != std::string::npos && candidate > start) {
            out.append(line, start, candidate - start);
            out += "\r\n";
            start = candidate;
            added = 0;
            candidate = std::string::npos;
        } else if (length >= kLineMax) {
            // No blank in a line at the hard limit: break it there; unfolding
            // gives back a blank more, but no text is lost.
            out.append(line, start, i - start);
            out += "\r\n ";
            start = i;
            added = 1;
            candidate = std::string::npos;
        }
    }
    out.append(line, start, std::string::npos);
    return out;
}

} // namespace mailwriter
