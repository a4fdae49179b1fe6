// The SMTP dialogue: reply lines in, one command per final reply out.
#include "mail/Inetmail.h"

namespace {

// Dialogue states, by what the component waits for.
enum SmtpStates {
    kGreeting = 0,    // the server's greeting; answered with HELO
    kHelo = 1,        // the reply to HELO, or the blank that restarts a kept-open connection
    kMailFrom = 2,    // the reply to MAIL FROM; the first RCPT TO follows
    kRecipients = 3,  // the reply to a RCPT TO; the next one, or DATA
    kDataSent = 4,    // passed through when DATA goes out
    kData = 5,        // the reply to DATA; the message and "." follow
    kEndOfData = 6,   // the reply to "."; QUIT, or the connection stays open
    kQuit = 7,        // the reply to QUIT and anything later
};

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
            InReply = true;
            ProcessReply(text.substr(start, end - start));
            InReply = false;
            if (Aborted || !Connected)
                return;
        }
        LineBuffer = text.substr(start);
    }
}

void Skrivo::Advance()
{
    while (RecipientLast == -1) {
        ++RecipientList;
        if (RecipientList == 2)
            RecipientLast = listcc_.Count() - 1 - CcOffset;
        else if (RecipientList == 3)
            RecipientLast = listBcc_.Count() - 1 - BccOffset;
        else if (RecipientList >= 4)
            RecipientLast = 0;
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
        if (SmtpState != kRecipients) {
            DoMailError(skErrUnexpectedResponse, "Unexpected response: " + line);
            AbortSend();
            return;
        }
        DoMailInfo(skBadAddress, CurrentRecipient);
    }
    if (IsContinuation(line))
        return;

    switch (SmtpState) {
    case kGreeting:
        SendLine("HELO " + GetLocalHostName());
        break;
    case kHelo:
        SendLine("MAIL FROM:<" + FROM_Address + ">");
        break;
    case kMailFrom:
        SendLine("RCPT TO:<" + TO_Address + ">");
        if (Aborted)
            return;
        CurrentRecipient = TO_Address;
        RecipientIndex = -1;
        RecipientList = 1;
        RecipientLast = listTo_.Count() - 1 - ToOffset;
        Advance();
        DoMailInfo(skRecipient, TO_Address);
        break;
    case kRecipients: {
        if (Aborted)
            return;
        if (RecipientList >= 1 && RecipientList <= 3) {
            if (RecipientIndex < RecipientLast) {
                ++RecipientIndex;
                const TStrings& list = RecipientList == 1 ? listTo_ : RecipientList == 2 ? listcc_ : listBcc_;
                int offset = RecipientList == 1 ? ToOffset : RecipientList == 2 ? CcOffset : BccOffset;
                std::string name;
                SplitAddress(list[RecipientIndex + offset], CurrentRecipient, name);
                SendLine("RCPT TO:<" + CurrentRecipient + ">");
                DoMailInfo(skRecipient, CurrentRecipient);
            }
        } else {
            SendLine("DATA");
            ++SmtpState;
        }
        if (RecipientIndex == RecipientLast) {
            RecipientLast = -1;
            Advance();
            RecipientIndex = -1;
        }
        break;
    }
    case kDataSent:
        break;
    case kData:
        WriteMessage();
        // Fed data may end inside a line; the end-of-data line must start one.
        if (!Aborted && !DataFilter.AtLineStart())
            SendString("\r\n");
        if (!Aborted)
            SendLine(".");
        break;
    case kEndOfData:
        if (Aborted)
            return;
        DoMailInfo(skMessageAccepted, "");
        MessageAccepted = true;
        if (KeepConnectionOpen) {
            PostDone();
            return;
        }
        SendLine("QUIT");
        break;
    default:
        break;
    }
    if (SmtpState != kRecipients)
        ++SmtpState;
}
