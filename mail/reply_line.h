// What one line from the server is. A reply line begins with three digits
// (RFC 5321); a hyphen right after them means the reply goes on with another
// line. A line holding a zero byte is no reply line.
#pragma once

#include <cstddef>
#include <string>

// Reply lines longer than this end the dialogue; RFC 5321 allows 512
// characters, the cap leaves servers far more.
constexpr std::size_t kMaxReplyLine = 64 * 1024;

struct TReplyLine {
    enum Kind { Invalid, Continuation, Final } kind = Invalid;
    char klass = 0; // the code's first digit
    int code = 0;   // all three digits

    bool Negative() const { return kind != Invalid && (klass == '4' || klass == '5'); }
    // 421: the server is closing the connection (RFC 5321 §3.8).
    bool Closing() const { return kind != Invalid && code == 421; }
};

TReplyLine ClassifyReply(const std::string& line);
