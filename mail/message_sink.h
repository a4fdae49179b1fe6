// What the message writer needs of the component that carries a message:
// its sending primitives, whether the send was stopped, and its info event.
#pragma once

#include "mail/codes.h"

#include <cstdint>
#include <string>

class TMessageSink {
public:
    // `text` and CR LF, the text cut to the line limit.
    virtual void Line(const std::string& text) = 0;
    // A line that already ends in CR LF and keeps to the line limit.
    virtual void EndedLine(const std::string& line) = 0;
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
