// Raising the two events, sending, receiving and turning socket errors into
// error events.
#include "mail/Inetmail.h"
#include "mail/line_limit.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr std::int32_t kReceiveSize = 2048;
// A stalled send waits this long at most for the socket before it looks at
// the messages again.
constexpr int kStallWaitMs = 5;
// A send that goes on looks at the messages once per this many bytes: a
// base64 line is 78 bytes, and asking the pump on every one costs more than
// encoding it.
constexpr std::size_t kPumpBytes = 4096;
} // namespace

void Skrivo::DoMailInfo(SkrivoInfo info, const std::string& addinfo)
{
    if (Skrivo::InfoWanted(info)) {
        TNestingGuard::TFrame handler(nesting_);
        OnMailInfo(this, info, addinfo);
    }
}

void Skrivo::DoMailError(SkrivoError error, const std::string& addinfo)
{
    if (OnMailError) {
        TNestingGuard::TFrame handler(nesting_);
        OnMailError(this, error, addinfo);
    }
}

void Skrivo::SendLine(const std::string& text)
{
    if (Stopped())
        return;
    std::size_t n = std::min(text.size(), kLineMax);
    // The line is not copied just to append its CR LF; the trace gets its
    // own text only for a handler.
    if (Skrivo::InfoWanted(skTraceOut)) {
        std::string fresh;
        std::string& trace = TraceText(fresh);
        trace.assign(text, 0, n);
        trace += "\r\n";
        DoMailInfo(skTraceOut, trace);
    }
    SendRaw(text.data(), n, "\r\n", 2);
}

std::size_t Skrivo::SendEndedLines(const char* lines, std::size_t length, std::size_t count, TLineCount& progress)
{
    const TDataFilter* filter = Writer.ActiveFilter();
    const bool clean = !filter || filter->PassesCleanLine();
    std::size_t sent = 0;
    while (sent < count && !Skrivo::Stopped()) {
        const char* line = lines + sent * length;
        const bool trace = Skrivo::InfoWanted(skTraceOut);
        // Lines that no handler hears of and that need no look at the
        // messages join the socket's gather together: nothing could run
        // between them.
        if (clean && !trace && unpumped_ < kPumpBytes && !Skrivo::InfoWanted(progress.info)) {
            const std::size_t n = std::min(count - sent, (kPumpBytes - unpumped_ + length - 1) / length);
            if (GatherSend(line, n * length)) {
                unpumped_ += n * length;
                progress.done += n * progress.step;
                sent += n;
                continue;
            }
        }
        if (trace) {
            std::string fresh;
            std::string& text = TraceText(fresh);
            text.assign(line, length);
            DoMailInfo(skTraceOut, text);
        }
        if (clean)
            SendCleanLine(line, length);
        else
            SendRaw(line, length, nullptr, 0);
        progress.done += progress.step;
        if (Skrivo::InfoWanted(progress.info))
            DoMailInfo(progress.info, progress.text.Text(progress.done));
        ++sent;
    }
    return sent;
}

std::string& Skrivo::TraceText(std::string& fresh)
{
    // A handler that sends gets a fresh text, so that its own stays.
    return nesting_.Inside() ? fresh : traceScratch_;
}

void Skrivo::SendCleanLine(const char* line, std::size_t length)
{
    // Most lines join the socket's gather whole while no look at the
    // messages is due: the send loop would do just that.
    if (unpumped_ < kPumpBytes && !Skrivo::Stopped() && GatherSend(line, length)) {
        unpumped_ += length;
        return;
    }
    SendLoop(line, length);
}

void Skrivo::SendString(const std::string& text)
{
    if (Stopped())
        return;
    DoMailInfo(skTraceOut, text);
    SendRaw(text.data(), text.size(), nullptr, 0);
}

void Skrivo::SendBuffer(const char* bytes, std::int32_t length)
{
    if (Stopped())
        return;
    if (Skrivo::InfoWanted(skTraceOut))
        DoMailInfo(skTraceOut, length > 0 ? std::string(bytes, static_cast<std::size_t>(length)) : std::string());
    if (length > 0)
        SendRaw(bytes, static_cast<std::size_t>(length), nullptr, 0);
}

void Skrivo::SendRaw(const char* bytes, std::size_t length, const char* tail, std::size_t tailLength)
{
    // A send loop pumps messages, and a handler run from there may send too:
    // only the outermost loop uses the kept buffer.
    std::string nested;
    std::string& out = nesting_.Inside() ? nested : sendScratch_;
    out.clear();
    if (TDataFilter* filter = Writer.ActiveFilter()) {
        filter->Apply(bytes, length, out);
        filter->Apply(tail, tailLength, out);
    } else {
        out.append(bytes, length);
        out.append(tail, tailLength);
    }
    SendLoop(out.data(), out.size());
}

void Skrivo::SendLoop(const char* bytes, std::size_t length)
{
    TNestingGuard::TFrame loop(nesting_);
    std::size_t sent = 0;
    bool stalled = false;
    // The clock is read only while the socket takes nothing.
    std::chrono::steady_clock::time_point stallStart;
    while (sent < length) {
        if (stalled) {
            WaitMessage(kStallWaitMs);
        } else if (unpumped_ >= kPumpBytes) {
            unpumped_ = 0;
            ProcessMessages();
        }
        if (Stopped())
            return;
        std::int32_t n = SendBuf(bytes + sent, static_cast<std::int32_t>(std::min<std::size_t>(length - sent, 1 << 30)));
        sent += static_cast<std::size_t>(n);
        unpumped_ += static_cast<std::size_t>(n);
        if (CheckError())
            return;
        if (n > 0) {
            stalled = false;
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!stalled) {
            stalled = true;
            stallStart = now;
        } else if (const std::int64_t limit = WaitMs(kDataBlockLimit);
                   limit > 0 && now - stallStart >= std::chrono::milliseconds(limit)) {
            StallTimedOut();
            return;
        }
    }
}

void Skrivo::StallTimedOut()
{
    DoMailError(skErrTimeout, "Timed out waiting for the server to take the message");
    AbortSend();
}

std::string Skrivo::ReceiveText()
{
    char buffer[kReceiveSize];
    std::int32_t n = ReceiveBuf(buffer, kReceiveSize);
    // Every byte is kept: a zero byte makes its line invalid, it does not
    // end the receive.
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool Skrivo::CheckError()
{
    if (Aborted)
        return true;
    if (LastError == 0)
        return false;
    SocketErrorMapping m = MapSocketError(LastError);
    DoMailError(m.code, m.text);
    AbortSend();
    return true;
}
