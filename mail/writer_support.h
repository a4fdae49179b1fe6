// Small helpers the message writer and the part writers share.
#pragma once

#include "mail/count_text.h"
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

// The same, for a count reported often.
inline void ReportCount(TMessageSink& sink, SkrivoInfo info, std::uint64_t count, TCountText& text)
{
    if (sink.InfoWanted(info))
        sink.Info(info, text.Text(count));
}

} // namespace mailwriter
