// The filter every byte of a message passes on its way to the socket: a
// lone CR or LF becomes CR LF (SMTP allows no other line end), and a line
// that begins with "." gets one more in front (dot transparency). Its state
// carries over between calls, so a line may be split across sends anywhere.
#pragma once

#include <cstddef>
#include <string>

class TDataFilter {
public:
    void Reset()
    {
        atLineStart_ = true;
        afterCR_ = false;
    }
    bool AtLineStart() const { return atLineStart_; }
    // A line with no CR or LF before its closing CR LF and no "." in front
    // would come out of Apply unchanged, and leave this state as it is.
    bool PassesCleanLine() const { return atLineStart_ && !afterCR_; }
    // Appends the filtered bytes to `out`.
    void Apply(const char* data, std::size_t length, std::string& out);

private:
    bool atLineStart_ = true;
    bool afterCR_ = false; // a CR went out as CR LF; an LF right after it is that LF
};
