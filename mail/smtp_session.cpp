// The SMTP dialogue: reply lines in, one command per final reply out (or,
// pipelined, the envelope at once and its replies in order).
#include "mail/Inetmail.h"
#include "mail/reply_line.h"

#include <algorithm>

namespace {

// As much of an over-long line or reply as the error text shows.
constexpr std::size_t kShownLine = 512;

} // namespace

void Skrivo::SetState(TSmtpState next)
{
    SmtpState = next;
    const std::int32_t limit = SmtpStateRow(next).limit;
    // Once the send has stopped, nothing is waited for.
    if (Stopped())
        replyClock_.Stop();
    else if (limit > 0)
        replyClock_.Start(WaitMs(limit));
}

std::int64_t Skrivo::WaitMs(std::int32_t stageLimit) const
{
    return static_cast<std::int64_t>(WaitLimit(stageLimit, ReplyTimeout)) * ReplyTimeUnitMs;
}

void Skrivo::ReplyTimedOut()
{
    if (Stopped())
        return;
    DoMailError(skErrTimeout, std::string("Timed out waiting for ") + SmtpStateRow(SmtpState).awaited);
    AbortSend();
}

void Skrivo::HandleRead(TObject*)
{
    if (InReply || Aborted)
        return;
    for (;;) {
        if (Aborted || !Connected)
            return;
        std::string chunk = ReceiveText();
        if (CheckError())
            return;
        if (chunk.empty())
            return;
        TakeReplyText(chunk);
    }
}

void Skrivo::TakeReplyText(const std::string& chunk)
{
    // A CR at the end of what waited may pair with an LF at the start of
    // the chunk; nothing before it needs searching again.
    const std::size_t searchFrom = LineBuffer.empty() ? 0 : LineBuffer.size() - 1;
    std::string text = std::move(LineBuffer);
    LineBuffer.clear();
    text += chunk;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", std::max(start, searchFrom))) != std::string::npos;
         start = end + 2) {
        InReply = true;
        bytesBehindLine_ = end + 2 < text.size();
        ProcessReply(text.substr(start, end - start));
        bytesBehindLine_ = false;
        InReply = false;
        if (Aborted || !Connected)
            return;
    }
    text.erase(0, start);
    LineBuffer = std::move(text);
    if (LineBuffer.size() > kMaxReplyLine) {
        UnexpectedReply(LineBuffer.substr(0, kShownLine));
        LineBuffer.clear();
        LineBuffer.shrink_to_fit();
    }
}

void Skrivo::UnexpectedReply(const std::string& shown)
{
    DoMailError(skErrUnexpectedResponse, "Unexpected response: " + shown);
    AbortSend();
}

void Skrivo::RestartDialogue()
{
    SetState(TSmtpState::Helo);
    LineBuffer.clear();
    replyMeter_.Reset();
    // The single blank stands for the reply to HELO of the connection's
    // first send.
    DoMailInfo(skTraceIn, " ");
    HeloReply();
}

void Skrivo::ProcessReply(const std::string& line)
{
    DoMailInfo(skTraceIn, line);
    // Every line counts towards the size of the reply, until its final line.
    const bool withinLimits = replyMeter_.Add(line.size());
    // An empty line carries no reply code: it neither fails nor moves the dialogue.
    if (line.empty() && withinLimits)
        return;
    const TReplyLine reply = ClassifyReply(line);
    if (reply.kind == TReplyLine::Final)
        replyMeter_.Reset();
    // The send has ended and its WM_MAIL_DONE is on its way: a line that is
    // not positive only closes the connection, so that the ending leaves
    // nothing open.
    if (stage_ == TSendStage::Ending) {
        if (reply.kind == TReplyLine::Invalid || reply.Negative())
            Close();
        return;
    }
    if (!withinLimits) {
        UnexpectedReply(line.substr(0, kShownLine));
        return;
    }
    if (reply.kind == TReplyLine::Invalid) {
        UnexpectedReply(line);
        return;
    }
    // Every final reply of the login is the exchange's to judge.
    if (SmtpState == TSmtpState::Auth) {
        if (reply.kind == TReplyLine::Final)
            AuthReply(line);
        return;
    }
    if (reply.Negative() && (SmtpState == TSmtpState::Ehlo || SmtpState == TSmtpState::StartTls)) {
        if (reply.kind == TReplyLine::Final)
            RefusedExtension(line);
        return;
    }
    if (SmtpState == TSmtpState::Ehlo)
        Capabilities.TakeLine(line, !Capabilities.Known);
    if (reply.Negative()) {
        if (SmtpState != TSmtpState::Recipients) {
            UnexpectedReply(line);
            return;
        }
        DoMailInfo(skBadAddress, CurrentRecipient);
    }
    if (reply.kind == TReplyLine::Continuation)
        return;
    if (!reply.Negative() && reply.klass != SmtpStateRow(SmtpState).expected) {
        UnexpectedReply(line);
        return;
    }

    switch (SmtpState) {
    case TSmtpState::Greeting:
        GreetingReply();
        break;
    case TSmtpState::Helo:
        HeloReply();
        break;
    case TSmtpState::MailFrom:
        MailFromReply();
        break;
    case TSmtpState::Recipients:
        RecipientReply(reply, line);
        break;
    case TSmtpState::Data:
        DataReply();
        break;
    case TSmtpState::EndOfData:
        EndOfDataReply();
        break;
    case TSmtpState::Quit:
    case TSmtpState::AfterQuit:
        QuitReply();
        break;
    case TSmtpState::Ehlo:
        EhloReply();
        break;
    case TSmtpState::StartTls:
        StartTlsReply();
        break;
    case TSmtpState::Auth: // every final reply went to the login above
        break;
    case TSmtpState::Handshake:
        StopInjected();
        break;
    }
}

void Skrivo::GreetingReply()
{
    if (WantsEhlo()) {
        SendEhlo();
        return;
    }
    SendLine("HELO " + GetLocalHostName());
    SetState(TSmtpState::Helo);
}

void Skrivo::HeloReply()
{
    if (OverSizeLimit())
        return;
    if (Capabilities.Pipelining) {
        SendPipelinedEnvelope();
        return;
    }
    pipelining_ = false;
    SendLine("MAIL FROM:<" + FROM_Address + ">");
    SetState(TSmtpState::MailFrom);
}

void Skrivo::MailFromReply()
{
    if (pipelining_) {
        // The next reply answers the first RCPT TO that went with it.
        CurrentRecipient = pipelined_.front();
        pipelineNext_ = 1;
        SetState(TSmtpState::Recipients);
        return;
    }
    NextRecipientOrData();
}

void Skrivo::RecipientReply(const TReplyLine& reply, const std::string& line)
{
    Recipients.Answered(reply.klass, line);
    if (pipelining_)
        PipelinedRecipientReply();
    else
        NextRecipientOrData();
}

void Skrivo::NextRecipientOrData()
{
    if (Stopped())
        return;
    if (Recipients.Next(CurrentRecipient)) {
        SendLine("RCPT TO:<" + CurrentRecipient + ">");
        if (Stopped())
            return;
        DoMailInfo(skRecipient, CurrentRecipient);
        SetState(TSmtpState::Recipients);
        return;
    }
    if (Recipients.NoneAccepted()) {
        // DATA would only be refused: the server is left politely, and the
        // error tells whether trying again later may help.
        SendLine("QUIT");
        if (Stopped())
            return;
        NoRecipientAccepted();
        return;
    }
    SendLine("DATA");
    SetState(TSmtpState::Data);
}

void Skrivo::NoRecipientAccepted()
{
    if (Recipients.AllTemporary())
        DoMailError(skErrRecipientsDeferred, "All recipients refused for now: " + Recipients.Refusal());
    else
        DoMailError(skErrRecipientsRefused, "All recipients refused: " + Recipients.Refusal());
    AbortSend();
}

void Skrivo::DataReply()
{
    // While the message goes out, each block has a limit of its own.
    replyClock_.Stop();
    WriteMessage();
    // Fed data may end inside a line; the end-of-data line must start one.
    if (!Stopped() && !Writer.AtLineStart())
        SendString("\r\n");
    if (!Stopped())
        SendLine(".");
    SetState(TSmtpState::EndOfData);
}

void Skrivo::EndOfDataReply()
{
    // Kept open here means a connection waiting for its next send: the line
    // answers nothing we sent, so it accepts no message.
    if (Stopped() || stage_ == TSendStage::KeptOpen)
        return;
    DoMailInfo(skMessageAccepted, "");
    MessageAccepted = true;
    // The connection stays open for the next send, which restarts at Helo.
    if (KeepConnectionOpen) {
        PostDone();
        return;
    }
    SendLine("QUIT");
    SetState(TSmtpState::Quit);
    if (!Stopped())
        SetStage(TSendStage::Closing);
}

void Skrivo::QuitReply()
{
    // The wait for the close goes on from QUIT.
    SetState(TSmtpState::AfterQuit);
}
