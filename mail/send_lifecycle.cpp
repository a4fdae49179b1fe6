// The course of one send: start, lookup or direct connect, the socket
// notifications, time-outs, cancel, abort and the done message.
#include "mail/Inetmail.h"
#include "mail/reentrancy.h"

namespace {

// An address that would put a line end into an SMTP command.
bool BreaksCommandLine(const std::string& address)
{
    return !Skrivo::IsSendableAddress(address);
}

bool ListBreaksCommandLine(const TStrings& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        std::string address, name;
        Skrivo::SplitAddress(list[i], address, name);
        if (BreaksCommandLine(address))
            return true;
    }
    return false;
}

} // namespace

void Skrivo::StartSend()
{
    if (Busy) {
        DoMailInfo(skAlreadyBusy, "");
        return;
    }
    OnTimeout = [this](TObject* s) { HandleTimeout(s); };
    Aborted = false;
    Busy = true;
    MessageAccepted = false;
    Recipients.ToOffset = Recipients.CcOffset = Recipients.BccOffset = 0;

    if (!TO_Address.empty()) {
        listTo_.Insert(0, TO_Address + "|" + TO_Name);
        Recipients.ToOffset = 1;
    } else {
        if (listTo_.Count() > 0) {
            SplitAddress(listTo_[0], TO_Address, TO_Name);
            Recipients.ToOffset = 1;
        }
        if (TO_Address.empty() && listcc_.Count() > 0) {
            SplitAddress(listcc_[0], TO_Address, TO_Name);
            Recipients.CcOffset = 1;
        }
        if (TO_Address.empty() && listBcc_.Count() > 0) {
            SplitAddress(listBcc_[0], TO_Address, TO_Name);
            Recipients.BccOffset = 1;
        }
    }
    if (TO_Address.empty()) {
        DoMailError(skErrMailDestination, "Mail Destination Error");
        AbortSend();
        return;
    }
    // A line end inside an address would let it add commands of its own.
    if (BreaksCommandLine(FROM_Address) || BreaksCommandLine(TO_Address) || ListBreaksCommandLine(listTo_) ||
        ListBreaksCommandLine(listcc_) || ListBreaksCommandLine(listBcc_)) {
        DoMailError(skErrInvalidAddress, "Invalid address specified");
        AbortSend();
        return;
    }

    if (Connected) {
        RestartDialogue();
        return;
    }

    SetWinsockStarted(true);
    if (!GetWinsockStarted()) {
        DoMailError(skErrWinsockNotInitialized, "Winsock not initiliazed");
        AbortSend();
        return;
    }
    OnConnect = [this](TObject* s) { HandleConnect(s); };
    OnRead = [this](TObject* s) { HandleRead(s); };
    OnClose = [this](TObject* s) { HandleClose(s); };

    CreateSocket();
    if (CheckError())
        return;
    if (!RemoteAddress.empty()) {
        SetAddress(RemoteAddress);
        SetPort(SMTP_Port());
        Connect();
        CheckError();
    } else {
        DoMailInfo(skResolvingAddress, RemoteHost);
        ResolveHost(RemoteHost);
        CheckError();
    }
}

void Skrivo::HostResolved()
{
    if (CheckError())
        return;
    UseResolvedAddress();
    SetPort(SMTP_Port());
    RemoteAddress = GetAddressText();
    DoMailInfo(skAddressResolved, RemoteAddress);
    Connect();
    CheckError();
}

void Skrivo::HandleConnect(TObject*)
{
    if (CheckError())
        return;
    SetState(TSmtpState::Greeting);
    DoMailInfo(skServerConnected, RemoteAddress);
    LineBuffer.clear();
    MessageAccepted = false;
    Capabilities.Clear();
    // TLS from the first byte: the greeting comes inside the session.
    if (Tls.Mode == TTlsMode::Implicit)
        BeginTls();
}

void Skrivo::HandleClose(TObject*)
{
    // The send has ended already; the close only means that no connection
    // is left to keep.
    if (donePending_) {
        if (LastError == 0)
            DoMailInfo(skServerDisconnected, "");
        return;
    }
    if (CheckError())
        return;
    DoMailInfo(skServerDisconnected, "");
    if (!MessageAccepted)
        DoMailError(skErrPrematureDisconnect, "Prematurely Disconnected");
    PostDone();
    // A send loop interrupted here would go on into the socket that is closed
    // after this handler and report a second error; stop it as an abort
    // would, but keep the recipients.
    if (TSendLoopScope::Running(*this) && !Aborted) {
        Aborted = true;
        stoppedByClose_ = true;
    }
}

void Skrivo::HandleTimeout(TObject*)
{
    DoMailError(skErrTimeout, "Connection timed out");
    AbortSend();
}

void Skrivo::AbortSend()
{
    if (Aborted)
        return;
    TO_Address.clear();
    TO_Name.clear();
    listTo_.Clear();
    listcc_.Clear();
    listBcc_.Clear();
    Aborted = true;
    Close();
    PostDone();
}

void Skrivo::PostDone()
{
    if (donePending_)
        return;
    donePending_ = true;
    PostMessage(WindowHandle, WM_MAIL_DONE, 0, 0);
}

void Skrivo::MailDone(TMessage& Message)
{
    // Only the ending that posted it: a stray one must not end a later send.
    if (Message.Msg != WM_MAIL_DONE || !donePending_)
        return;
    // Inside a send loop that this send's end interrupted: wait until it has
    // returned, so that a handler starting the next send finds nothing of
    // the last one still running.
    if (TSendLoopScope::HoldDone(*this))
        return;
    donePending_ = false;
    if (stoppedByClose_) {
        stoppedByClose_ = false;
        Aborted = false;
    }
    Busy = false;
    if (OnDone)
        OnDone(this);
}
