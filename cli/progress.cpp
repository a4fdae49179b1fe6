/*
 * Turns the events of a send into one status line, redrawn in place on a terminal or printed as
 * lines elsewhere. Step and Accepted change the state that StatusText reads, while Bytes only
 * keeps the newest count as text; Draw reads that count, writes the line and clears the pending
 * flags. Tick compares the clock with the last draw and sets due_, so Bytes can test a flag
 * instead of the time. Warnings, errors and results go through Permanent, which first erases a
 * redrawn line.
 */
#include "cli/progress.h"

#include "cli/input_files.h"
#include "mail/latin1.h"

#include <charconv>

namespace {

// On a terminal the line is redrawn often; in a log a line a second is plenty.
constexpr std::chrono::milliseconds kTerminalInterval{100};
constexpr std::chrono::milliseconds kLogInterval{1000};

// Text that does not start with a number, or whose number overflows, gives 0, since from_chars
// then leaves n untouched.
std::int64_t ParseCount(const std::string& text)
{
    std::int64_t n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

} // namespace

Progress::Progress(bool quiet, bool terminal, std::FILE* out)
    : quiet_(quiet), terminal_(terminal), out_(out), interval_(terminal ? kTerminalInterval : kLogInterval)
{
}

void Progress::BeginMessage(int number)
{
    number_ = number;
    item_.clear();
}

void Progress::Step(SkrivoInfo info, const std::string& addinfo)
{
    if (quiet_)
        return;
    switch (info) {
    case skResolvingAddress:
        phase_ = "looking up " + Latin1ToUtf8(addinfo);
        break;
    case skAddressResolved:
        phase_ = "connecting to " + addinfo;
        break;
    case skServerConnected:
        phase_ = "connected to " + addinfo;
        break;
    case skRecipient:
        phase_ = "recipient " + Latin1ToUtf8(addinfo);
        item_.clear();
        break;
    case skMessageSize:
        item_ = "text";
        itemSize_ = ParseCount(addinfo);
        itemDone_ = 0;
        // Drops a count still waiting from the item before; otherwise the next Draw would show it
        // as progress of this one.
        behind_ = false;
        break;
    case skAttachmentName:
        // The path as the user gave it: bytes of the file system, not converted.
        item_ = BaseName(addinfo);
        // Negative means not known yet: StatusText shows the name alone until skAttachmentSize
        // arrives.
        itemSize_ = -1;
        itemDone_ = 0;
        behind_ = false;
        break;
    case skAttachmentSize:
        itemSize_ = ParseCount(addinfo);
        break;
    default:
        return;
    }
    dirty_ = true;
    // A step that comes too soon stays marked in dirty_ for Tick to draw; of several within one
    // interval only the latest state shows.
    if (std::chrono::steady_clock::now() - lastDraw_ >= interval_)
        Draw();
}

void Progress::Bytes(const std::string& addinfo)
{
    // Nothing shows the count with --quiet.
    if (quiet_)
        return;
    // Kept as text: only a count that is drawn is read.
    doneText_.assign(addinfo);
    behind_ = true;
    if (due_)
        Draw();
}

void Progress::CatchUp()
{
    if (!quiet_ && behind_ && !item_.empty())
        Draw();
}

void Progress::Accepted(int count)
{
    if (quiet_)
        return;
    // The last line about the text or a file shows what really went out.
    CatchUp();
    // Set after CatchUp, which needs item_ still filled; clearing item_ then lets StatusText fall
    // back to this phase.
    phase_ = total_ > 1 ? std::to_string(count) + " of " + std::to_string(total_) + " messages accepted"
                        : "message accepted";
    item_.clear();
    dirty_ = true;
}

void Progress::Tick()
{
    if (quiet_)
        return;
    if (std::chrono::steady_clock::now() - lastDraw_ >= interval_) {
        // Stays set when no step is waiting, so the next byte count draws at once.
        due_ = true;
        if (dirty_)
            Draw();
    }
}

std::string Progress::StatusText() const
{
    std::string text;
    if (total_ > 1)
        text = "[" + std::to_string(number_) + "/" + std::to_string(total_) + "] ";
    if (item_.empty())
        return text + phase_;
    text += "sending " + item_;
    if (itemSize_ >= 0) {
        text += ": " + FormatBytes(itemDone_) + " of " + FormatBytes(itemSize_);
        // Rounds down: 1023 of 1024 bytes gives 102300 / 1024 = 99%. An empty item has no
        // percentage, which would divide by zero.
        if (itemSize_ > 0)
            text += " (" + std::to_string(itemDone_ * 100 / itemSize_) + "%)";
    }
    return text;
}

void Progress::Draw()
{
    lastDraw_ = std::chrono::steady_clock::now();
    due_ = false;
    dirty_ = false;
    if (behind_)
        itemDone_ = ParseCount(doneText_);
    behind_ = false;
    std::string text = StatusText();
    if (text.empty())
        return;
    if (terminal_) {
        // Returns to the first column and erases the row, so a shorter text leaves no remains of a
        // longer one. With no newline, onScreen_ must tell Permanent to erase it.
        std::fprintf(out_, "\r\033[Kskrivo-send: %s", text.c_str());
        onScreen_ = true;
    } else if (text != lastPrinted_) {
        std::fprintf(out_, "skrivo-send: %s\n", text.c_str());
        lastPrinted_ = text;
    }
    std::fflush(out_);
}

void Progress::Permanent(const std::string& text)
{
    if (onScreen_) {
        std::fputs("\r\033[K", out_);
        onScreen_ = false;
    }
    std::fprintf(out_, "skrivo-send: %s\n", text.c_str());
    std::fflush(out_);
}

void Progress::Warning(const std::string& text)
{
    Permanent("warning: " + text);
}

void Progress::Error(const std::string& text)
{
    CatchUp();
    Permanent(text);
}

void Progress::Result(const std::string& text)
{
    if (!quiet_)
        Permanent(text);
}

std::string Progress::FormatBytes(std::int64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // 1048576 bytes start as 1024.0 KiB and become 1.0 MiB after one round; the bound on unit
    // keeps larger values in TiB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}
