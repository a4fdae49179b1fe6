#include "mail/reply_line.h"

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

TReplyLine ClassifyReply(const std::string& line)
{
    TReplyLine r;
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]) ||
        line.find('\0') != std::string::npos)
        return r;
    // After the code: the end of the line, a blank, or "-" for a line
    // that more lines follow.
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return r;
    r.klass = line[0];
    r.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    r.kind = line.size() >= 4 && line[3] == '-' ? TReplyLine::Continuation : TReplyLine::Final;
    return r;
}
