// Construction, destruction and the published properties.
#include "mail/Inetmail.h"

Skrivo::Skrivo(TComponent* AOwner) : TVelkSocket(AOwner)
{
    // The WM_MAIL_DONE that PostDone posts comes back through this hook; MailDone then calls
    // OnDone.
    MessageHook = [this](TMessage& m) { MailDone(m); };
    SetSMTP_Port(25);
    versionText_ = "Skrivo " SKRIVO_VERSION;
    AttachmentInfo.Clear();
}

Skrivo::~Skrivo()
{
    AttachmentInfo.Clear();
}

void Skrivo::SetSMTP_Server(const std::string& value)
{
    RemoteServer = value;
    // An empty value leaves the last host and address in place.
    if (value.empty())
        return;
    if (value[0] >= '0' && value[0] <= '9') {
        RemoteAddress = value;
        RemoteHost.clear();
    } else {
        RemoteHost = value;
        // OpenConnection prefers a non-empty RemoteAddress, and HostResolved fills it in: left
        // standing, it would take the next send to the old server.
        RemoteAddress.clear();
    }
}

void Skrivo::SetAction(TMailAction value)
{
    switch (value) {
    case TMailAction::Send_Mail:
        StartSend();
        break;
    case TMailAction::Cancel_Skrivo:
        AbortSend();
        break;
    case TMailAction::None:
        break;
    }
}

void Skrivo::WriteMessage()
{
    // Runs from DataReply, which sends the closing "." itself afterwards.
    Writer.WriteMessage({FROM_Name, FROM_Address, Subject, listTo_, listcc_, headers_, mailText_, attachments_,
                         AttachmentInfo, Charset, OnFeedData, this, [this] { return GetLocalHostName(); }});
}

void Skrivo::SetWinsockStarted(bool value)
{
    if (value)
        StartWinsock();
    else
        UnloadWinsock();
}
