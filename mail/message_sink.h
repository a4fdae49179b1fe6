// What the message writer needs of the component that carries a message:
// its sending primitives, whether the send was stopped, and its info event.
#pragma once

#include "mail/codes.h"
#include "mail/count_text.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A count reported after each line of a run: `done` grows by `step`.
struct TLineCount {
    SkrivoInfo info;
    std::uint64_t done = 0;
    std::uint64_t step = 0;
    mailwriter::TCountText text;
};

class TMessageSink {
public:
    // `text` and CR LF, the text cut to the line limit.
    virtual void Line(const std::string& text) = 0;
    // `count` lines of `length` bytes each, back to back, every one ending in
    // CR LF with no other CR or LF, not beginning with "." and keeping to the
    // line limit (base64 lines). Each goes out as a line of its own, and
    // after it `progress` grows by its step and is reported. Stops before a
    // line once Stopped(); returns the lines sent.
    virtual std::size_t EndedLines(const char* lines, std::size_t length, std::size_t count,
                                   TLineCount& progress) = 0;
    // Bytes as they are: no line end added.
    virtual void Text(const std::string& text) = 0;
    virtual void Buffer(const char* bytes, std::int32_t length) = 0;
    // Once true, the primitives send nothing and the writer stops.
    virtual bool Stopped() const = 0;
    // Whether anyone listens to the info event for `info`, so that its text
    // is only built for a handler.
    virtual bool InfoWanted(SkrivoInfo info) const = 0;
    virtual void Info(SkrivoInfo info, const std::string& addinfo) = 0;

protected:
    ~TMessageSink() = default;
};
