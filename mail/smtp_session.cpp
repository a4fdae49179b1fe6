// The SMTP dialogue: reply lines in, one command per final reply out (or,
// pipelined, the envelope at once and its replies in order).
#include "mail/Inetmail.h"
#include "mail/reentrancy.h"
#include "mail/reply_line.h"

#include <algorithm>

namespace {

// As much of an over-long line as the error text shows.
constexpr std::size_t kShownLine = 512;

// The reply class each state waits for: 3xx for the go-ahead to send the
// message, 2xx for everything else.
char ExpectedClass(TSmtpState state)
{
    return state == TSmtpState::DataSent || state == TSmtpState::Data ? '3' : '2';
}

} // namespace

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
        bytesBehindLine_ = end + 2 < text.size();
        {
            TReplyScope scope(*this);
            ProcessReply(text.substr(start, end - start));
        }
        bytesBehindLine_ = false;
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
    // The single blank stands for the reply to HELO of the connection's
    // first send.
    DoMailInfo(skTraceIn, " ");
    HeloReply();
}

void Skrivo::ProcessReply(const std::string& line)
{
    DoMailInfo(skTraceIn, line);
    // An empty line carries no reply code: it neither fails nor moves the dialogue.
    if (line.empty())
        return;
    const TReplyLine reply = ClassifyReply(line);
    // The send has ended and its WM_MAIL_DONE is on its way: a line that is
    // not positive only closes the connection, so that the ending leaves
    // nothing open.
    if (donePending_) {
        if (reply.kind == TReplyLine::Invalid || reply.Negative())
            Close();
        return;
    }
    if (reply.kind == TReplyLine::Invalid) {
        UnexpectedReply(line);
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
    if (!reply.Negative() && reply.klass != ExpectedClass(SmtpState)) {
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
        RecipientReply();
        break;
    case TSmtpState::DataSent:
        SetState(TSmtpState::Data);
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
    case TSmtpState::Handshake:
        StopSend(skErrStartTlsInjection, "Data after the reply to STARTTLS, before the TLS handshake");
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
        CurrentRecipient = pipelined_.front();
        pipelineNext_ = 1;
        SetState(TSmtpState::Recipients);
        return;
    }
    SendLine("RCPT TO:<" + TO_Address + ">");
    if (Aborted)
        return;
    CurrentRecipient = TO_Address;
    Recipients.Begin();
    DoMailInfo(skRecipient, TO_Address);
    SetState(TSmtpState::Recipients);
}

void Skrivo::RecipientReply()
{
    if (Aborted)
        return;
    if (pipelining_) {
        if (pipelineNext_ < pipelined_.size()) {
            CurrentRecipient = pipelined_[pipelineNext_++];
            return;
        }
        SetState(TSmtpState::Data);
        return;
    }
    std::string entry;
    if (Recipients.Next(listTo_, listcc_, listBcc_, entry)) {
        std::string name;
        SplitAddress(entry, CurrentRecipient, name);
        SendLine("RCPT TO:<" + CurrentRecipient + ">");
        DoMailInfo(skRecipient, CurrentRecipient);
        return;
    }
    SendLine("DATA");
    SetState(TSmtpState::Data);
}

void Skrivo::DataReply()
{
    WriteMessage();
    // Fed data may end inside a line; the end-of-data line must start one.
    if (!Aborted && !Writer.AtLineStart())
        SendString("\r\n");
    if (!Aborted)
        SendLine(".");
    SetState(TSmtpState::EndOfData);
}

void Skrivo::EndOfDataReply()
{
    // Not busy here means a kept-open connection waiting for its next send:
    // the line answers nothing we sent, so it accepts no message.
    if (Aborted || !Busy)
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
}

void Skrivo::QuitReply() { SetState(TSmtpState::AfterQuit); }
