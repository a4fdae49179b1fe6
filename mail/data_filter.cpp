#include "mail/data_filter.h"

#include <cstring>

void TDataFilter::Apply(const char* data, std::size_t length, std::string& out)
{
    out.reserve(out.size() + length + 2);
    std::size_t i = 0;
    while (i < length) {
        char c = data[i];
        if (afterCR_) {
            afterCR_ = false;
            if (c == '\n') {
                ++i;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            atLineStart_ = true;
            afterCR_ = c == '\r';
            ++i;
            continue;
        }
        if (atLineStart_ && c == '.')
            out += '.';
        atLineStart_ = false;
        // The rest of the line up to the next CR or LF goes out as it is.
        const char* from = data + i;
        std::size_t left = length - i;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', left));
        std::size_t span = lf ? static_cast<std::size_t>(lf - from) : left;
        if (const void* cr = std::memchr(from, '\r', span))
            span = static_cast<std::size_t>(static_cast<const char*>(cr) - from);
        // data[i] is no line end, so the span holds at least that byte.
        std::size_t end = i + span;
        out.append(data + i, end - i);
        i = end;
    }
}
