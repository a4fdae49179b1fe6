// Recipient entries, RFC 1522 encoded words for header values, display names
// and the folding of long header lines.
#include "mail/Inetmail.h"
#include "mail/encoding_steps.h"
#include "mail/line_limit.h"
#include "mail/writer_support.h"

namespace {
constexpr std::size_t kValueMax = 999;
constexpr char kWordEnd[] = "?=";
// RFC 2047: an encoded word is at most 75 characters long.
constexpr std::size_t kWordMax = 75;
// RFC 2047 allows at most 76 characters in a line that holds an encoded
// word; RFC 5322 asks for 78 at most. Folding aims at the smaller.
constexpr std::size_t kFoldWidth = 76;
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

// Where the character that starts at `i` ends: one byte, and in UTF-8 the
// continuation bytes after it.
std::size_t CharacterEnd(const std::string& text, std::size_t i, bool utf8)
{
    std::size_t end = i + 1;
    if (utf8)
        while (end < text.size() && end - i < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    return end;
}

std::size_t QLength(const std::string& text, bool phrase)
{
    std::size_t n = 0;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        n += b == ' ' || StandsForItself(b, phrase) ? 1 : 3;
    }
    return n;
}

constexpr std::size_t Base64Length(std::size_t bytes) { return 4 * ((bytes + 2) / 3); }

std::string Base64Of(const std::string& bytes)
{
    std::string out(Base64Length(bytes.size()), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* end = mailenc::Base64Groups(in, bytes.size() / 3, out.data());
    if (bytes.size() % 3 != 0)
        mailenc::Base64Tail(in + bytes.size() / 3 * 3, bytes.size() % 3, end);
    return out;
}

// Room for the encoded text in the first word: a word of its own, or what
// is left on the line after `lead` characters.
std::size_t FirstRoom(std::size_t lead, std::size_t frame, std::size_t widest)
{
    if (lead + kWordMax > kFoldWidth && kFoldWidth > lead + frame + widest)
        return kFoldWidth - lead - frame;
    return kWordMax - frame;
}

// UTF-8 text as B encoded words, each holding whole characters: shorter
// than Q for scripts other than Latin, and fewer words, which readers join
// more reliably (Python's email shows a blank between two words of a name).
std::string EncodeBWords(const std::string& text, std::size_t lead, const std::string& charset)
{
    const std::string start = "=?" + charset + "?B?";
    const std::size_t frame = start.size() + (sizeof kWordEnd - 1);
    std::size_t room = FirstRoom(lead, frame, Base64Length(4));
    std::string words;
    std::string chunk;
    auto close = [&] {
        if (!words.empty())
            words += ' ';
        words += start + Base64Of(chunk) + kWordEnd;
        chunk.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t end = CharacterEnd(text, i, true);
        if (!chunk.empty() && Base64Length(chunk.size() + end - i) > room) {
            close();
            room = kWordMax - frame;
        }
        chunk.append(text, i, end - i);
        i = end;
    }
    if (!chunk.empty() || words.empty())
        close();
    return words;
}

// The text as encoded words of at most 75 characters, separated by blanks;
// the first leaves room for `lead` characters before it on its line, so
// that no fold is needed before it. Neither an escape nor the bytes of one
// UTF-8 character are split between words. UTF-8 goes in B when that is
// shorter (as mail programs choose), ISO-8859-1 always in Q.
std::string EncodeWords(const std::string& text, bool phrase, std::size_t lead, const std::string& charset)
{
    const bool utf8 = charset == "UTF-8";
    if (utf8 && Base64Length(text.size()) < QLength(text, phrase))
        return EncodeBWords(text, lead, charset);
    const std::string start = "=?" + charset + "?Q?";
    const std::size_t frame = start.size() + (sizeof kWordEnd - 1);
    // The longest code of one character: four bytes of UTF-8, escaped.
    const std::size_t widest = utf8 ? 12 : 3;
    std::size_t room = FirstRoom(lead, frame, widest);
    std::string words;
    std::string word;
    auto close = [&] {
        if (!words.empty())
            words += ' ';
        words += start + word + kWordEnd;
        word.clear();
    };
    std::string code;
    for (std::size_t i = 0; i < text.size();) {
        code.clear();
        const std::size_t end = CharacterEnd(text, i, utf8);
        for (; i < end; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b == ' ')
                code += '_';
            else if (StandsForItself(b, phrase))
                code += static_cast<char>(b);
            else
                code += {'=', mailwriter::kHexDigits[b >> 4], mailwriter::kHexDigits[b & 15]};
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

// Text that a reader would take for encoded words (RFC 2047 5) is encoded
// too, so that it shows as typed.
bool NeedsWords(const std::string& text)
{
    return mailwriter::HasHighBytes(text) || text.find("=?") != std::string::npos;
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
        // Beyond ASCII an address needs SMTPUTF8, which is not offered.
        if (b < 32 || b >= 127 || c == '<' || c == '>')
            return false;
    }
    return true;
}

namespace mailwriter {

bool HasHighBytes(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 127)
            return true;
    return false;
}

std::string EncodeWord(const std::string& text, std::size_t lead, const std::string& charset)
{
    if (!NeedsWords(text))
        return text;
    return EncodeWords(text, false, lead, charset);
}

std::string EncodeHeaderLine(const std::string& line, const std::string& charset)
{
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos)
        return line;
    std::string value = line.substr(colon + 2, kValueMax);
    // Blanks at the end would be kept by readers as part of the value.
    value.erase(value.find_last_not_of(" \t") + 1);
    return line.substr(0, colon + 2) + EncodeWord(value, colon + 2, charset);
}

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

std::string DisplayName(const std::string& name, std::size_t lead, const std::string& charset)
{
    if (NeedsWords(name))
        return EncodeWords(name, true, lead, charset);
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
    // without a colon is no field to fold; it is only kept to the limit,
    // and so is a line whose colon comes only past the limit.
    const std::size_t colon = line.find(':');
    const bool foldable = colon != std::string::npos;
    std::string out;
    std::size_t start = 0;  // where the current output line begins in `line`
    std::size_t added = 0;  // 1 when that line begins with a blank put in here
    std::size_t candidate = std::string::npos;
    const std::size_t lastNonBlank = line.find_last_not_of(' ');
    // Ends the output line before `at`; the next begins there, behind a blank
    // of its own when `blank`. A continuation of blanks only would end the
    // header block, so a run of blanks too long for the next line to reach
    // its non-blank within the limit goes out as one blank.
    auto breakBefore = [&](std::size_t at, bool blank) {
        out.append(line, start, at - start);
        out += blank ? "\r\n " : "\r\n";
        start = at;
        added = blank ? 1 : 0;
        candidate = std::string::npos;
        const std::size_t next = line.find_first_not_of(' ', at);
        if (next != std::string::npos && next - at + added + 1 > kLineMax) {
            if (!blank)
                out += ' ';
            start = next;
            added = 1;
        }
    };
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (foldable && i >= colon + 2 && line[i] == ' ' && i > start && i < lastNonBlank && line[i - 1] != ' ')
            candidate = i;
        const std::size_t length = i - start + added;
        // Continuations begin with a blank; only the first line may begin with ".".
        const std::size_t limit = start == 0 ? LineRoom(line[0]) : kLineMax;
        if (length >= kFoldWidth && candidate != std::string::npos && candidate > start) {
            breakBefore(candidate, false);
        } else if (length >= limit) {
            if (lastNonBlank == std::string::npos || i > lastNonBlank) {
                // Only blanks left. Take the last non-blank of the value along
                // when the rest fits on one line and this one keeps a
                // non-blank; otherwise the blanks that fit nowhere are
                // trailing white space and are left off.
                const bool carry = lastNonBlank != std::string::npos && lastNonBlank > start &&
                                   (!foldable || lastNonBlank > colon) &&
                                   line.find_first_not_of(' ', start) < lastNonBlank &&
                                   line.size() - lastNonBlank + 1 <= kLineMax;
                if (!carry) {
                    out.append(line, start, i - start);
                    return out;
                }
                breakBefore(lastNonBlank, true);
            } else {
                // No blank in a line at the hard limit: break it there;
                // unfolding gives back a blank more, but no text is lost.
                breakBefore(i, true);
            }
        }
        if (i < start)
            i = start;
    }
    out.append(line, start, std::string::npos);
    return out;
}

} // namespace mailwriter
