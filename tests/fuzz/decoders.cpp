/*
 * Strict decoders that check what the mail encoders write: base64, quoted-printable and uuencoded
 * bodies, header values with encoded words, and header parameters. Each one clears its output,
 * appends as it reads, and returns true, or stops at the first breach of the format with a reason
 * in `why`. They refuse forms a lenient reader would let pass, so that a sloppy encoder is noticed
 * even where its text could still be decoded. Parameters and NameParameter work as a pair: the
 * first cuts a header value into name and value pairs, the second joins one attribute from them
 * again. After a failure the output may hold a part of the result and must not be used.
 */
#include "decoders.h"

#include "mail/base64_text.h"

#include <algorithm>
#include <string_view>

namespace fuzzdec {

namespace {

// Callers test for a negative digit before they combine two as hi * 16 + lo: "C3" is 12 * 16 + 3 =
// 195.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is not what an encoder writes
}

// Returns false so that a decoder can set the reason and leave in one statement.
bool Fail(std::string& why, const std::string& reason)
{
    why = reason;
    return false;
}

} // namespace

// Takes lines already cut, without their line ends. Each line but the last must be exactly
// lineLength long, and the last may be shorter but not empty. No lines at all decode to an empty
// result.
bool Base64(const std::vector<std::string>& lines, std::size_t lineLength, std::string& out, std::string& why)
{
    out.clear();
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        const bool last = l + 1 == lines.size();
        if (line.empty() || line.size() % 4 != 0)
            return Fail(why, "base64 line " + std::to_string(l) + " is not whole quads");
        if (!last && line.size() != lineLength)
            return Fail(why, "base64 line " + std::to_string(l) + " is " + std::to_string(line.size()) + " long");
        if (line.size() > lineLength)
            return Fail(why, "base64 last line too long");
        for (std::size_t q = 0; q < line.size(); q += 4) {
            // Padding may stand just here, so a "=" in an earlier quad is handed to Base64Value
            // like other characters.
            const bool lastQuad = last && q + 4 == line.size();
            int v[4];
            int pad = 0;
            for (int k = 0; k < 4; ++k) {
                const char c = line[q + static_cast<std::size_t>(k)];
                // The first two characters of a quad are needed for even one byte, so "=" can fill
                // places 2 and 3 alone.
                if (c == '=' && lastQuad && k >= 2) {
                    v[k] = 0;
                    ++pad;
                    continue;
                }
                // Catches a quad such as "AB=C", where a character follows the padding.
                if (pad > 0)
                    return Fail(why, "base64 data after padding");
                v[k] = Base64Value(c);
                if (v[k] < 0)
                    return Fail(why, std::string("base64 character ") + std::to_string(static_cast<unsigned char>(c)));
            }
            // Four 6-bit values make 24 bits. "QQ==" is 16, 16, 0, 0, or 0x410000: the byte 0x41,
            // with the low 16 bits zero as required. "QR==" would give 0x411000 and is refused,
            // though its first byte is the same.
            const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                                  (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
            // The bits the padding stands for must be zero (canonical form).
            if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0))
                return Fail(why, "base64 padding over set bits");
            out += static_cast<char>(bits >> 16);
            // Each "=" takes one byte away: no padding gives three bytes, one gives two, two give
            // one.
            if (pad < 2)
                out += static_cast<char>((bits >> 8) & 0xFF);
            if (pad < 1)
                out += static_cast<char>(bits & 0xFF);
        }
    }
    return true;
}

// Works line by line and puts a CR LF back after each line that ended without a soft break.
// Literal bytes must be printable ASCII, or a blank or tab that is not last on its line.
bool QuotedPrintable(const std::string& text, std::string& out, std::string& why)
{
    out.clear();
    const std::vector<std::string> lines = WireLines(text);
    // The list of lines does not tell whether the last one was ended, and the decoded text must
    // show that difference.
    const bool endsWithBreak = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        // The limit counts the "=" of a soft break too.
        if (line.size() > 76)
            return Fail(why, "quoted-printable line " + std::to_string(l) + " is " + std::to_string(line.size()) +
                                 " long");
        bool soft = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto b = static_cast<unsigned char>(line[i]);
            if (b == '=') {
                // A "=" as the last character is a soft break: the line goes on in the next one
                // and adds no line end.
                if (i + 1 == line.size()) {
                    soft = true;
                    break;
                }
                const int hi = HexValue(line[i + 1]);
                // Tested for length first, so an escape cut short at the line end counts as a bad
                // digit instead of reading past it.
                const int lo = i + 2 < line.size() ? HexValue(line[i + 2]) : -1;
                if (hi < 0 || lo < 0)
                    return Fail(why, "quoted-printable escape not two upper-case hex digits");
                out += static_cast<char>(hi * 16 + lo);
                // With the loop's own step this passes the three characters of the escape.
                i += 2;
            } else if (b >= 33 && b <= 126) {
                out += static_cast<char>(b);
            } else if ((b == ' ' || b == '\t') && i + 1 < line.size()) {
                // White space at a line end may be lost on the way.
                out += static_cast<char>(b);
            } else {
                return Fail(why, "quoted-printable literal byte " + std::to_string(b));
            }
        }
        // "a=\r\nb" gives "ab", while "a\r\nb" keeps its CR LF. A last line without a line end
        // gets none added.
        const bool lineEnded = l + 1 < lines.size() || endsWithBreak;
        if (soft && !lineEnded)
            return Fail(why, "quoted-printable soft break without line end");
        if (!soft && lineEnded)
            out += "\r\n";
    }
    return true;
}

// Takes the data lines alone, without line ends. The first character gives the number of bytes and
// fixes the length of the line: "M" is 77 - 32 = 45 bytes, so 15 groups and 61 characters.
bool UUDecode(const std::vector<std::string>& lines, std::string& out, std::string& why)
{
    out.clear();
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        if (line.empty())
            return Fail(why, "uuencoded line without length character");
        // The grave accent is not read as 0 here: as a length it gives 64 and is refused.
        const int n = static_cast<unsigned char>(line[0]) - 32;
        if (n < 0 || n > 45)
            return Fail(why, "uuencode length " + std::to_string(n));
        // Rounded up to whole groups: 20 bytes need 7 groups, so 29 characters with the length.
        const std::size_t groups = (static_cast<std::size_t>(n) + 2) / 3;
        if (line.size() != 1 + 4 * groups)
            return Fail(why, "uuencoded line " + std::to_string(l) + " has " + std::to_string(line.size()) +
                                 " characters for " + std::to_string(n) + " bytes");
        std::string bytes;
        for (std::size_t g = 0; g < groups; ++g) {
            unsigned v[4];
            for (int k = 0; k < 4; ++k) {
                const int c = static_cast<unsigned char>(line[1 + 4 * g + static_cast<std::size_t>(k)]);
                // 32 to 95; the grave accent stands for 0 in some writers.
                if (c == '`')
                    v[k] = 0;
                else if (c >= 32 && c <= 95)
                    v[k] = static_cast<unsigned>(c - 32);
                else
                    return Fail(why, "uuencode character " + std::to_string(c));
            }
            // Four 6-bit values become three bytes, the bits split 6 + 2, 4 + 4 and 2 + 6.
            bytes += static_cast<char>((v[0] << 2) | (v[1] >> 4));
            bytes += static_cast<char>(((v[1] & 15u) << 4) | (v[2] >> 2));
            bytes += static_cast<char>(((v[2] & 3u) << 6) | v[3]);
        }
        // The last group may decode to more than the line holds: of 21 bytes for a length of 20,
        // the last is filler and dropped.
        out.append(bytes, 0, static_cast<std::size_t>(n));
    }
    return true;
}

// Unfolds the value and decodes the encoded words labelled with `charset`, in Q or B form. The
// result stays in the bytes of that charset. A word with another label, or the same one in other
// letter case, is not recognised and is copied as plain text.
bool HeaderValue(const std::string& value, std::string& out, std::string& why, const std::string& charset)
{
    out.clear();
    const std::string kOpen = "=?" + charset + "?Q?";
    const std::string kOpenB = "=?" + charset + "?B?";
    std::size_t i = 0;
    bool afterWord = false;    // the last token was an encoded word
    std::string pendingSpace;  // white space after it, dropped if a word follows
    while (i < value.size()) {
        if (value.compare(i, 2, "\r\n") == 0) {
            // A fold needs a blank or tab after the CR LF; without one the rest would be a new
            // header line.
            if (i + 2 >= value.size() || (value[i + 2] != ' ' && value[i + 2] != '\t'))
                return Fail(why, "line end in a header value that is no folding");
            i += 2; // unfold: the CR LF goes, the blank stays
            continue;
        }
        const char c = value[i];
        if (c == '\r' || c == '\n')
            return Fail(why, "lone CR or LF in a header value");
        // Blanks after an encoded word wait, because what follows decides about them. Between two
        // words holding "a" and "b" the blank goes and the result is "ab"; before a plain "b" it
        // stays and gives "a b".
        if (c == ' ' || c == '\t') {
            (afterWord ? pendingSpace : out) += c;
            ++i;
            continue;
        }
        if (value.compare(i, kOpenB.size(), kOpenB) == 0) {
            // Searching past the opening matters, as the "?=" that ends the word must not be
            // looked for inside the "=?" and "?B?" marks.
            const std::size_t close = value.find("?=", i + kOpenB.size());
            if (close == std::string::npos)
                return Fail(why, "encoded word without its end");
            // Another word follows, so the blanks waiting between the two are no part of the text.
            pendingSpace.clear();
            std::string bytes;
            if (!DecodeBase64(std::string_view(value).substr(i + kOpenB.size(), close - i - kOpenB.size()), bytes))
                return Fail(why, "B encoded word that is not strict base64");
            out += bytes;
            i = close + 2;
            afterWord = true;
            continue;
        }
        if (value.compare(i, kOpen.size(), kOpen) == 0) {
            // The search starts after the last "?" of the opening. In "?Q?=41?=" that "?" and the
            // escape's "=" would otherwise pass for the end of the word.
            const std::size_t close = value.find("?=", i + kOpen.size());
            if (close == std::string::npos)
                return Fail(why, "encoded word without its end");
            pendingSpace.clear();
            for (std::size_t k = i + kOpen.size(); k < close; ++k) {
                const auto b = static_cast<unsigned char>(value[k]);
                // In Q form the underscore stands for a blank, so a real underscore has to come as
                // "=5F".
                if (b == '_') {
                    out += ' ';
                } else if (b == '=') {
                    // Bounded by `close`, not by the value's end, so a short escape cannot take
                    // its digits from the closing "?=".
                    const int hi = k + 1 < close ? HexValue(value[k + 1]) : -1;
                    const int lo = k + 2 < close ? HexValue(value[k + 2]) : -1;
                    if (hi < 0 || lo < 0)
                        return Fail(why, "encoded-word escape not two upper-case hex digits");
                    out += static_cast<char>(hi * 16 + lo);
                    k += 2;
                } else if (b > 32 && b < 127 && b != '?') {
                    out += static_cast<char>(b);
                } else {
                    return Fail(why, "byte " + std::to_string(b) + " inside an encoded word");
                }
            }
            i = close + 2;
            afterWord = true;
            continue;
        }
        // Plain text follows the word, so the blanks held back are real and go out before the
        // character.
        out += pendingSpace;
        pendingSpace.clear();
        afterWord = false;
        out += c;
        ++i;
    }
    // Blanks at the very end had no word after them and count as text.
    out += pendingSpace;
    return true;
}

} // namespace fuzzdec

namespace fuzzdec {

namespace {

// Decides what may stand unescaped in the values read below. Control characters, the blank, bytes
// from 127 up and the listed marks may not.
bool IsAttributeChar(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b <= 32 || b >= 127)
        return false;
    return std::string_view("()<>@,;:\\\"/[]?=*'%").find(c) == std::string_view::npos;
}

} // namespace

// Cuts "attachment; filename=a.txt" into the one pair "filename" and "a.txt". What stands before
// the first ";" is not returned. Order and repeated names are kept, since NameParameter judges
// them. Without a ";" the list is empty and the call succeeds, unless the value holds a quote.
bool Parameters(const std::string& value, std::vector<std::pair<std::string, std::string>>& out, std::string& why)
{
    out.clear();
    std::size_t i = value.find(';');
    // A quote before the first ";" could mean that this ";" lies inside a quoted string and starts
    // no parameter.
    if (value.find('"') < i)
        return Fail(why, "a quote before the first parameter");
    while (i < value.size()) {
        // At the top of the loop i stands on a ";", which the check at the end of each round
        // ensures.
        ++i; // the ";"
        while (i < value.size() && value[i] == ' ')
            ++i;
        // A ";" at the very end fails here, because no parameter follows it.
        const std::size_t equals = value.find('=', i);
        if (equals == std::string::npos)
            return Fail(why, "a parameter without \"=\" at " + std::to_string(i));
        const std::string attribute = value.substr(i, equals - i);
        // In "; a; b=c" the first "=" belongs to b, so the name read is "a; b"; the ";" in it
        // shows that a has no value.
        if (attribute.empty() || attribute.find_first_of(" \";") != std::string::npos)
            return Fail(why, "attribute " + attribute);
        i = equals + 1;
        std::string v;
        if (i < value.size() && value[i] == '"') {
            for (++i;; ++i) {
                if (i >= value.size())
                    return Fail(why, "an open quoted-string");
                if (value[i] == '"')
                    break;
                // A backslash is dropped and the next character taken as it is, so an escaped
                // quote does not end the string.
                if (value[i] == '\\') {
                    if (++i >= value.size())
                        return Fail(why, "a quoted-string ending in \"\\\"");
                } else if (value[i] == '\r' || value[i] == '\n') {
                    return Fail(why, "a line break in a quoted-string");
                }
                v += value[i];
            }
            ++i;
        } else {
            const std::size_t end = std::min(value.find(';', i), value.size());
            v = value.substr(i, end - i);
            if (v.empty())
                return Fail(why, "an empty value");
            // "%" and "'" are let through because extended values are built with them, as in
            // UTF-8''a%20b. NameParameter checks those more closely.
            for (char c : v)
                if (!IsAttributeChar(c) && c != '%' && c != '\'')
                    return Fail(why, "token " + v);
            i = end;
        }
        if (i < value.size() && value[i] != ';')
            return Fail(why, "text after the value of " + attribute);
        out.emplace_back(attribute, v);
    }
    return true;
}

// Finds `attribute` in one of three forms: plain, a single attribute*=, or numbered segments.
// Mixing forms or giving one twice is refused. A plain value is returned as it stands with an
// empty charset; the other forms are unescaped to the bytes of the charset they name.
bool NameParameter(const std::vector<std::pair<std::string, std::string>>& parameters, const std::string& attribute,
                   std::string& out, std::string& charset, std::string& why)
{
    out.clear();
    charset.clear();
    std::vector<std::string> segments;
    bool plain = false;
    bool single = false; // attribute*= without segments
    for (const auto& [a, v] : parameters) {
        const bool extended = a.rfind(attribute + "*", 0) == 0;
        if (a != attribute && !extended)
            continue;
        // A plain value or a lone attribute*= must be the sole one, so a further match in whatever
        // form is an error.
        if (plain || single)
            return Fail(why, attribute + " given twice");
        if (!extended) {
            if (!segments.empty())
                return Fail(why, attribute + " given twice");
            plain = true;
            out = v;
            continue;
        }
        // attribute*= alone, or attribute*0*=, attribute*1*=, ... in order.
        const std::string rest = a.substr(attribute.size() + 1);
        // For filename*0* the rest is "0*", and for filename* it is empty. The number must equal
        // the count of segments so far, so a gap, a repeat or a wrong order is refused.
        if (rest.empty() && segments.empty())
            single = true;
        else if (rest != std::to_string(segments.size()) + "*")
            return Fail(why, "parameter " + a + " where " + attribute + "*" + std::to_string(segments.size()) +
                                 "* belongs");
        segments.push_back(v);
    }
    if (plain)
        return true;
    if (segments.empty())
        return Fail(why, "no " + attribute);
    std::string encoded;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        std::string s = segments[k];
        if (k == 0) {
            // Just the first segment carries the charset. The two quotes must touch, so a language
            // between them is refused: "UTF-8''a%C3%BC" gives the charset UTF-8 and leaves
            // "a%C3%BC" to decode.
            const std::size_t quotes = s.find("''");
            if (quotes == std::string::npos || quotes == 0)
                return Fail(why, "no charset''");
            charset = s.substr(0, quotes);
            s = s.substr(quotes + 2);
        }
        // Each segment decodes on its own: an escape is never cut.
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%') {
                // The bound is the end of this segment, so "%C" here and "3" in the next do not
                // join to one escape.
                const int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
                const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
                if (hi < 0 || lo < 0)
                    return Fail(why, "a bad escape in segment " + std::to_string(k));
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else if (IsAttributeChar(s[i])) {
                out += s[i];
            } else {
                return Fail(why, std::string("\"") + s[i] + "\" unescaped in segment " + std::to_string(k));
            }
        }
    }
    // Compared as spelled, so "utf-8" in lower case is refused as well.
    if (charset != "UTF-8" && charset != "ISO-8859-1")
        return Fail(why, "charset " + charset);
    return true;
}

} // namespace fuzzdec
