// Small helpers the message writer and the part writers share.
#pragma once

#include "mail/message_sink.h"

#include <cstdint>
#include <string>

namespace mailwriter {

// The charset of a message whose texts ISO-8859-1 holds.
constexpr char kLatin1[] = "ISO-8859-1";

// Escapes of quoted-printable and of encoded words.
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Byte 26 ends a text file, as the end of the file does.
constexpr unsigned char kTextEnd = 26;

// True when the text holds a byte of 127 or more.
bool HasHighBytes(const std::string& text);

// A header value must not start a new header line or end the header block:
// every CR and LF in it becomes a blank.
inline std::string BlankLineBreaks(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// An RFC 5322 quoted-string: the text in double quotes, "\" before every
// double quote and backslash.
std::string Quoted(const std::string& text);

// A display name as it can stand before "<address>": 8-bit text as encoded
// words safe in a phrase, a name holding specials as a quoted-string, any
// other name as it is. `lead` characters come before it on its line.
std::string DisplayName(const std::string& name, std::size_t lead = 0, const std::string& charset = kLatin1);

// A header line longer than the fold width gets CR LF before blanks after
// its colon, so that its lines keep to the width where the blanks allow and
// never pass SMTP's line limit. Unfolding gives back the line.
std::string FoldHeaderLine(const std::string& line);

// Text words for a header value: unchanged when it is 7-bit and holds no
// "=?", otherwise encoded words in `charset`, the first leaving room for
// `lead` characters before it.
std::string EncodeWord(const std::string& text, std::size_t lead = 0, const std::string& charset = kLatin1);
// The value after the first ": " of the line through EncodeWord, without
// the blanks at its end.
std::string EncodeHeaderLine(const std::string& line, const std::string& charset = kLatin1);

inline void SendHeaderLine(TMessageSink& sink, const std::string& line)
{
    sink.Text(FoldHeaderLine(BlankLineBreaks(line)) + "\r\n");
}

// Progress with a count; the decimal text is only built for a handler.
inline void ReportCount(TMessageSink& sink, SkrivoInfo info, std::uint64_t count)
{
    if (sink.InfoWanted(info))
        sink.Info(info, std::to_string(count));
}

// A count that grows by small steps, kept as decimal text too: while the
// count keeps its number of digits, only the digits that changed are
// written, two at a time.
class TCountText {
public:
    const std::string& Text(std::uint64_t count)
    {
        if (count == value_ && !text_.empty())
            return text_;
        if (text_.empty() || count < value_ || count >= limit_)
            Format(count);
        else
            Rewrite(count);
        value_ = count;
        return text_;
    }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    void Format(std::uint64_t count)
    {
        text_ = std::to_string(count);
        // The first count with one digit more; none above 19 digits.
        limit_ = 1;
        for (std::size_t i = 0; i < text_.size() && limit_ != kNone; ++i)
            limit_ = limit_ <= kNone / 10 ? limit_ * 10 : kNone;
    }

    // The same number of digits as the text: the digits below the highest
    // one that differs from the last count's are written anew.
    void Rewrite(std::uint64_t count)
    {
        static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                         "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                         "8081828384858687888990919293949596979899";
        char* digits = text_.data();
        std::size_t at = text_.size();
        for (std::uint64_t now = count, was = value_; now != was; now /= 100, was /= 100) {
            if (at < 2) {
                digits[0] = static_cast<char>('0' + now);
                break;
            }
            at -= 2;
            digits[at] = kPairs[2 * (now % 100)];
            digits[at + 1] = kPairs[2 * (now % 100) + 1];
        }
    }

    std::string text_;
    std::uint64_t value_ = kNone;
    std::uint64_t limit_ = 0;
};

// The same, for a count reported often.
inline void ReportCount(TMessageSink& sink, SkrivoInfo info, std::uint64_t count, TCountText& text)
{
    if (sink.InfoWanted(info))
        sink.Info(info, text.Text(count));
}

} // namespace mailwriter
