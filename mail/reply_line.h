// What one line from the server is. A reply line begins with three digits
// (RFC 5321); a hyphen right after them means the reply goes on with another
// line. A line holding a zero byte is no reply line.
#pragma once

#include <cstddef>
#include <string>

// Reply lines longer than this end the dialogue; RFC 5321 allows 512
// characters, the cap leaves servers far more.
constexpr std::size_t kMaxReplyLine = 64 * 1024;

// A reply longer than this, in lines or in bytes, ends the dialogue: a
// server that never sends the final line must not keep the send reading.
constexpr std::size_t kMaxReplyLines = 1000;
constexpr std::size_t kMaxReplyBytes = 1 << 20;

struct TReplyLine {
    enum Kind { Invalid, Continuation, Final } kind = Invalid;
    char klass = 0; // the code's first digit
    int code = 0;   // all three digits

    bool Negative() const { return kind != Invalid && (klass == '4' || klass == '5'); }
    // 421: the server is closing the connection (RFC 5321 §3.8).
    bool Closing() const { return kind != Invalid && code == 421; }
};

TReplyLine ClassifyReply(const std::string& line);

// The size of the reply being read, every line counted, until its final line.
class TReplyMeter {
public:
    // False once the reply has grown past either limit.
    bool Add(std::size_t lineLength)
    {
        ++lines_;
        bytes_ += lineLength + 2;
        return lines_ <= kMaxReplyLines && bytes_ <= kMaxReplyBytes;
    }
    void Reset() { lines_ = bytes_ = 0; }

private:
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
};
