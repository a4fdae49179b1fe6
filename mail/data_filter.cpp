#include "mail/data_filter.h"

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
        std::size_t end = i + 1;
        while (end < length && (static_cast<unsigned char>(data[end]) > '\r' ||
                                (data[end] != '\r' && data[end] != '\n')))
            ++end;
        out.append(data + i, end - i);
        i = end;
    }
}
