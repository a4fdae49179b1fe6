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

inline void SendHeaderLine(Skrivo& mail, const std::string& line) { mail.SendLine(BlankLineBreaks(line)); }

// Progress with a count; the decimal text is only built for a handler.
inline void ReportCount(Skrivo& mail, SkrivoInfo info, std::uint64_t count)
{
    if (mail.OnMailInfo)
        mail.DoMailInfo(info, std::to_string(count));
}

} // namespace mailwriter
