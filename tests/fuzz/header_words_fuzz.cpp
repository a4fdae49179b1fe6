// Recipient entries and header words round-tripped: SplitAddress against the
// entry it was given, EncodeWord, EncodeHeaderLine and display names through
// a decoder of encoded words (or of quoted-strings), and the folding of
// header lines through unfolding. The input is the text itself.
#include "decoders.h"
#include "fuzz_support.h"
#include "mail/writer_support.h"

#include <vector>

namespace {

constexpr std::size_t kValueMax = 999;

void CheckSplitAddress(const std::string& entry)
{
    std::string address = "stale", name = "stale";
    Skrivo::SplitAddress(entry, address, name);
    const std::size_t bar = entry.find('|');
    if (bar == std::string::npos) {
        FUZZ_CHECK(address == entry && name.empty(), "entry " + Shown(entry));
        return;
    }
    // address "|" name is the entry again, up to the name's limit.
    FUZZ_CHECK(address.find('|') == std::string::npos, "entry " + Shown(entry));
    FUZZ_CHECK(address + "|" + name == entry.substr(0, bar + 1 + kValueMax),
               "entry " + Shown(entry) + "\naddress " + Shown(address) + "\nname " + Shown(name));

    // The other way round: an entry built as the send start builds it.
    std::string a2, n2;
    std::string cleanAddress = entry.substr(0, bar);
    std::string shortName = entry.substr(bar + 1, kValueMax);
    Skrivo::SplitAddress(cleanAddress + "|" + shortName, a2, n2);
    FUZZ_CHECK(a2 == cleanAddress && n2 == shortName, "entry " + Shown(entry));
}

bool HasHighBytes(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 127)
            return true;
    return false;
}

// Text a reader would decode: 8-bit, or holding the start of an encoded word.
bool NeedsWords(const std::string& text) { return HasHighBytes(text) || text.find("=?") != std::string::npos; }

// Whether `bytes` holds whole UTF-8 sequences only: no continuation byte
// first, no lead byte without all its continuation bytes.
bool WholeSequences(const std::string& bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = b < 0x80 ? 1 : b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > bytes.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

void CheckEncodeWord(const std::string& text, const std::string& charset)
{
    const std::string word = mailwriter::EncodeWord(text, 0, charset);
    if (!NeedsWords(text)) {
        FUZZ_CHECK(word == text, "text " + Shown(text) + "\nword " + Shown(word));
        return;
    }
    // Nothing of it may stand outside an encoded word.
    FUZZ_CHECK(word.rfind("=?" + charset + "?Q?", 0) == 0 ||
                   (charset == "UTF-8" && word.rfind("=?UTF-8?B?", 0) == 0),
               "word " + Shown(word));
    // No word is longer than RFC 2047 allows.
    for (std::size_t at = 0; at < word.size();) {
        std::size_t end = word.find(' ', at);
        end = end == std::string::npos ? word.size() : end;
        FUZZ_CHECK(end - at <= 75, "a word of " + std::to_string(end - at) + " characters\nword " + Shown(word));
        at = end + 1;
    }
    std::string decoded, why;
    FUZZ_CHECK(fuzzdec::HeaderValue(word, decoded, why, charset),
               why + "\ntext " + Shown(text) + "\nword " + Shown(word));
    FUZZ_CHECK(decoded == text, "text " + Shown(text) + "\nword " + Shown(word) + "\ndecoded " + Shown(decoded));
    FUZZ_CHECK(!HasHighBytes(word), "word " + Shown(word));
    // UTF-8 text stays whole in every word: a reader decodes each word alone.
    if (charset == "UTF-8" && WholeSequences(text)) {
        for (std::size_t at = 0; at < word.size();) {
            std::size_t end = word.find("?= ", at);
            end = end == std::string::npos ? word.size() : end + 2;
            std::string one;
            FUZZ_CHECK(fuzzdec::HeaderValue(word.substr(at, end - at), one, why, charset), why);
            FUZZ_CHECK(WholeSequences(one), "a word splits a character\nword " + Shown(word));
            at = end + 1;
        }
    }
}

void CheckEncodeHeaderLine(const std::string& line)
{
    const std::string out = mailwriter::EncodeHeaderLine(line);
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) {
        FUZZ_CHECK(out == line, "line " + Shown(line) + "\nout " + Shown(out));
        return;
    }
    const std::string prefix = line.substr(0, colon + 2);
    FUZZ_CHECK(out.compare(0, prefix.size(), prefix) == 0, "line " + Shown(line) + "\nout " + Shown(out));
    // Nothing after the value: a reader would keep blanks as part of it.
    FUZZ_CHECK(out.size() == prefix.size() || (out.back() != ' ' && out.back() != '\t'),
               "line " + Shown(line) + "\nout " + Shown(out));
    const std::string encoded = out.substr(prefix.size());
    std::string value = line.substr(colon + 2, kValueMax);
    value.erase(value.find_last_not_of(" \t") + 1);
    if (!NeedsWords(value)) {
        FUZZ_CHECK(encoded == value, "line " + Shown(line) + "\nout " + Shown(out));
        return;
    }
    std::string decoded, why;
    FUZZ_CHECK(fuzzdec::HeaderValue(encoded, decoded, why), why + "\nline " + Shown(line) + "\nout " + Shown(out));
    FUZZ_CHECK(decoded == value, "line " + Shown(line) + "\nout " + Shown(out) + "\ndecoded " + Shown(decoded));
}

bool PhraseSafe(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!' || b == '*' ||
           b == '+' || b == '-' || b == '/' || b == '=' || b == '_';
}

void CheckDisplayName(const std::string& input, std::size_t lead)
{
    const std::string name = mailwriter::BlankLineBreaks(input);
    const std::string out = mailwriter::DisplayName(name, lead);
    const std::string context = "name " + Shown(name) + "\nlead " + std::to_string(lead) + "\nout " + Shown(out);
    if (NeedsWords(name)) {
        // Encoded words of at most 75 characters, one blank between them,
        // with nothing in them that a phrase does not allow (RFC 2047 5(3)).
        static const std::string kOpen = "=?ISO-8859-1?Q?";
        std::size_t at = 0;
        while (at < out.size()) {
            FUZZ_CHECK(out.compare(at, kOpen.size(), kOpen) == 0, context);
            const std::size_t close = out.find("?=", at + kOpen.size());
            FUZZ_CHECK(close != std::string::npos && close + 2 - at <= 75, context);
            for (std::size_t k = at + kOpen.size(); k < close; ++k)
                FUZZ_CHECK(PhraseSafe(static_cast<unsigned char>(out[k])), context);
            at = close + 2;
            if (at < out.size()) {
                FUZZ_CHECK(out[at] == ' ', context);
                ++at;
            }
        }
        std::string decoded, why;
        FUZZ_CHECK(fuzzdec::HeaderValue(out, decoded, why), why + "\n" + context);
        FUZZ_CHECK(decoded == name, "decoded " + Shown(decoded) + "\n" + context);
        return;
    }
    if (out == name) {
        FUZZ_CHECK(name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos, context);
        return;
    }
    // A quoted-string: a backslash only before a double quote or backslash.
    FUZZ_CHECK(out.size() >= 2 && out.front() == '"' && out.back() == '"', context);
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
        char c = out[i];
        if (c == '\\') {
            FUZZ_CHECK(i + 2 < out.size() && (out[i + 1] == '"' || out[i + 1] == '\\'), context);
            c = out[++i];
        } else {
            FUZZ_CHECK(c != '"', context);
        }
        unquoted += c;
    }
    FUZZ_CHECK(unquoted == name, "unquoted " + Shown(unquoted) + "\n" + context);
}

void CheckFold(const std::string& input)
{
    // What SendHeaderLine folds: a line with no line break in it.
    const std::string line = mailwriter::BlankLineBreaks(input);
    const std::string out = mailwriter::FoldHeaderLine(line);
    const std::string context = "line " + Shown(line, 1200) + "\nfolded " + Shown(out, 1200);
    if (line.size() <= 76) {
        FUZZ_CHECK(out == line, context);
        return;
    }
    const std::vector<std::string> lines = WireLines(out);
    std::size_t at = 0; // how much of the line the folded lines give back
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string piece = lines[k];
        // On the wire, with the dot that transparency doubles.
        const std::size_t wire = piece.size() + (!piece.empty() && piece[0] == '.');
        FUZZ_CHECK(wire <= 998, "line " + std::to_string(k) + " of the folded line is " + std::to_string(wire) +
                                    " long on the wire\n" + context);
        if (k > 0) {
            FUZZ_CHECK(!piece.empty() && piece[0] == ' ', "continuation without a leading blank\n" + context);
            FUZZ_CHECK(piece.find_first_not_of(' ') != std::string::npos, "blank continuation\n" + context);
            // A break where the line had no blank adds one, and only that; a
            // run of blanks that no line could carry up to its non-blank
            // goes out as one blank.
            if (line.compare(at, piece.size(), piece) != 0) {
                const std::size_t next = line.find_first_not_of(' ', at);
                if (next != std::string::npos && next - at >= 997 && line.compare(next - 1, piece.size(), piece) == 0)
                    at = next - 1;
                else
                    piece.erase(0, 1);
            }
        }
        FUZZ_CHECK(line.compare(at, piece.size(), piece) == 0, "unfolding differs at " + std::to_string(at) + "\n" +
                                                                     context);
        at += piece.size();
    }
    // Only trailing blanks that fit on no line may be left off the end.
    const std::size_t lastWire = lines.back().size() + (!lines.back().empty() && lines.back()[0] == '.');
    FUZZ_CHECK(at == line.size() || (lastWire == 998 && line.find_first_not_of(' ', at) == std::string::npos),
               "unfolding gives back " + std::to_string(at) + " characters\n" + context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckSplitAddress(text);
    CheckEncodeWord(text, "ISO-8859-1");
    CheckEncodeWord(text, "UTF-8");
    CheckEncodeHeaderLine(text);
    CheckEncodeHeaderLine("Subject: " + text);
    CheckDisplayName(text, size % 80);
    CheckFold(text);
    CheckFold("Subject: " + mailwriter::EncodeHeaderLine("Subject: " + text).substr(9));
    return 0;
}
