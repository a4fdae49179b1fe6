// What skrivo-send shows on standard error while it sends: one status line
// (redrawn in place on a terminal, printed as lines otherwise), warnings,
// errors and a final result line.
#pragma once

#include "mail/codes.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class Progress {
public:
    Progress(bool quiet, bool terminal, std::FILE* out);

    void SetMessageCount(int total) { total_ = total; }
    void BeginMessage(int number);
    // Connection steps, recipients, attachment starts and sizes.
    void Step(SkrivoInfo info, const std::string& addinfo);
    // skSendingMessage and skAttachmentBytes, the latter once per base64
    // line of an attachment: they cost reading a short number and a test of
    // one flag unless a redraw is due. Not wanted with --quiet.
    void Bytes(const std::string& addinfo);
    bool ShowsBytes() const { return !quiet_; }
    void Accepted(int count);
    // Called every 100 ms by the program's timer.
    void Tick();

    // Shown even with --quiet.
    void Warning(const std::string& text);
    void Error(const std::string& text);
    // The final line; not with --quiet.
    void Result(const std::string& text);

    static std::string FormatBytes(std::int64_t bytes);

private:
    // Shows the count of the item being sent when the line shown is behind it.
    void CatchUp();
    void Draw();
    void Permanent(const std::string& text);
    std::string StatusText() const;

    bool quiet_;
    bool terminal_;
    std::FILE* out_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool due_ = false;    // the interval has passed since the last draw
    bool dirty_ = false;  // a step is waiting to be shown
    bool behind_ = false; // a byte count came in since the last draw
    bool onScreen_ = false;
    int total_ = 1;
    int number_ = 1;
    std::string phase_;
    std::string item_;          // what is being sent: "text" or a file name
    std::int64_t itemSize_ = -1;
    std::int64_t itemDone_ = 0;
    std::string doneText_; // the last byte count, read when drawn
    std::string lastPrinted_;
};
