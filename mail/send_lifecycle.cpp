// The course of one send: start, lookup or direct connect, the socket
// notifications, time-outs, cancel, abort and the done message.
#include "mail/Inetmail.h"

void Skrivo::SetStage(TSendStage next)
{
    stage_ = next;
    // Only the dialogue and the wait for the close wait on the server.
    if (next != TSendStage::Dialogue && next != TSendStage::Closing)
        replyClock_.Stop();
}

void Skrivo::StartSend()
{
    if (Busy()) {
        DoMailInfo(skAlreadyBusy, "");
        return;
    }
    OnTimeout = [this](TObject* s) { HandleTimeout(s); };
    Aborted = false;
    // The stage the send sets out for; a check that fails below ends it.
    SetStage(Connected ? TSendStage::Dialogue
                       : RemoteAddress.empty() ? TSendStage::Resolving : TSendStage::Connecting);
    MessageAccepted = false;
    if (!TakeAddresses())
        return;
    if (Connected) {
        RestartDialogue();
        return;
    }
    OpenConnection();
}

bool Skrivo::TakeAddresses()
{
    Recipients.Start(TO_Address, TO_Name, listTo_, listcc_, listBcc_);
    if (TO_Address.empty()) {
        DoMailError(skErrMailDestination, "Mail Destination Error");
        AbortSend();
        return false;
    }
    // A line end inside an address would let it add commands of its own.
    if (!IsSendableAddress(FROM_Address) || !IsSendableAddress(TO_Address) || Recipients.AnyUnsendable()) {
        DoMailError(skErrInvalidAddress, "Invalid address specified");
        AbortSend();
        return false;
    }
    return true;
}

void Skrivo::OpenConnection()
{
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
    SetStage(TSendStage::Connecting);
    DoMailInfo(skAddressResolved, RemoteAddress);
    Connect();
    CheckError();
}

void Skrivo::HandleConnect(TObject*)
{
    if (CheckError())
        return;
    SetStage(TSendStage::Dialogue);
    SetState(TSmtpState::Greeting);
    DoMailInfo(skServerConnected, RemoteAddress);
    LineBuffer.clear();
    replyMeter_.Reset();
    MessageAccepted = false;
    Capabilities.Clear();
    loggedIn_ = false;
    noDump_.reset();
    // TLS from the first byte: the greeting comes inside the session.
    if (Tls.Mode == TTlsMode::Implicit)
        BeginTls();
}

void Skrivo::HandleClose(TObject*)
{
    // The send has ended already; the close only means that no connection
    // is left to keep.
    if (stage_ == TSendStage::Ending) {
        if (LastError == 0)
            DoMailInfo(skServerDisconnected, "");
        return;
    }
    if (CheckError())
        return;
    DoMailInfo(skServerDisconnected, "");
    if (!MessageAccepted)
        DoMailError(skErrPrematureDisconnect, "Prematurely Disconnected");
    // Ending also stops a send loop that this close interrupted, which would
    // otherwise go on into the closed socket and report a second error; the
    // recipients stay, as no abort happened.
    PostDone();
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
    if (stage_ == TSendStage::Ending)
        return;
    SetStage(TSendStage::Ending);
    PostMessage(WindowHandle, WM_MAIL_DONE, 0, 0);
}

void Skrivo::MailDone(TMessage& Message)
{
    // Only the ending that posted it: a stray one must not end a later send.
    if (Message.Msg != WM_MAIL_DONE || stage_ != TSendStage::Ending)
        return;
    if (nesting_.HoldDone())
        return;
    // Only an acceptance with the connection kept leaves it open here.
    SetStage(Connected ? TSendStage::KeptOpen : TSendStage::Idle);
    if (OnDone)
        OnDone(this);
}
