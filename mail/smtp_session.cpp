// The SMTP dialogue: reply lines in, one command per final reply out.
#include "mail/Inetmail.h"
#include "mail/reentrancy.h"

namespace {

bool IsNegative(const std::string& line)
{
    return !line.empty() && (line[0] == '4' || line[0] == '5' || line[0] == '-');
}

bool IsContinuation(const std::string& line) { return line.size() >= 4 && line[3] == '-'; }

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
        std::string text = LineBuffer + chunk;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            {
                TReplyScope scope(*this);
                ProcessReply(text.substr(start, end - start));
            }
            if (Aborted || !Connected)
                return;
        }
        LineBuffer = text.substr(start);
    }
}

void Skrivo::ProcessReply(const std::string& line)
{
    DoMailInfo(skTraceIn, line);
    // An empty line carries no reply code: it neither fails nor moves the dialogue.
    if (line.empty())
        return;
    // The send has ended and its WM_MAIL_DONE is on its way: a negative line
    // only closes the connection, so that the ending leaves nothing open.
    if (donePending_) {
        if (IsNegative(line))
            Close();
        return;
    }
    if (IsNegative(line)) {
        if (SmtpState != TSmtpState::Recipients) {
            DoMailError(skErrUnexpectedResponse, "Unexpected response: " + line);
            AbortSend();
            return;
        }
        DoMailInfo(skBadAddress, CurrentRecipient);
    }
    if (IsContinuation(line))
        return;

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
    }
}

void Skrivo::GreetingReply()
{
    SendLine("HELO " + GetLocalHostName());
    SetState(TSmtpState::Helo);
}

void Skrivo::HeloReply()
{
    SendLine("MAIL FROM:<" + FROM_Address + ">");
    SetState(TSmtpState::MailFrom);
}

void Skrivo::MailFromReply()
{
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
    if (!Aborted && !DataFilter.AtLineStart())
        SendString("\r\n");
    if (!Aborted)
        SendLine(".");
    SetState(TSmtpState::EndOfData);
}

void Skrivo::EndOfDataReply()
{
    if (Aborted)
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
