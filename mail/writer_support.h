// Small helpers the message writer and the part writers share.
#pragma once

#include "mail/Inetmail.h"

#include <cstdint>
#include <string>

namespace mailwriter {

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
std::string DisplayName(const std::string& name, std::size_t lead = 0);

// A header line longer than the fold width gets CR LF before blanks after
// its colon, so that its lines keep to the width where the blanks allow and
// never pass SMTP's line limit. Unfolding gives back the line.
std::string FoldHeaderLine(const std::string& line);

inline void SendHeaderLine(Skrivo& mail, const std::string& line)
{
    mail.SendString(FoldHeaderLine(BlankLineBreaks(line)) + "\r\n");
}

// Progress with a count; the decimal text is only built for a handler.
inline void ReportCount(Skrivo& mail, SkrivoInfo info, std::uint64_t count)
{
    if (mail.OnMailInfo)
        mail.DoMailInfo(info, std::to_string(count));
}

} // namespace mailwriter
