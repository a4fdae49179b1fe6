#include "app/send_msg.h"

#include "app/MailForm.h"
#include "app/account_settings.h"
#include "app/message_texts.h"
#include "mail/charset.h"
#include "progress/Skdialog.h"

#include <QPointer>

TSendMsg::TSendMsg(SkrivoDialog& skrivo1, bool windowsAvailable, std::function<void(bool)> sendFinished)
    : skrivo1_(skrivo1), windowsAvailable_(windowsAvailable), sendFinished_(std::move(sendFinished))
{
}

MethodOutcome TSendMsg::Compose(const std::string* Caption, const std::string& FromAddress,
                                const std::string& FromName, const std::string& ToName,
                                const std::string& ToAddress, const std::string& Port, const std::string& Server)
{
    // Nobody could see the window, let alone press Send.
    if (!windowsAvailable_)
        return MethodOutcome::Failed(kNoDisplay);
    std::optional<std::int32_t> port = ParseWholeNumber(Port);
    if (!port)
        return MethodOutcome::Failed(NotAnIntegerText(Port));
    if (Server.size() > kMaxServerName)
        return MethodOutcome::Failed(kServerTooLong);
    // The user can mend the To field, not the sender.
    if (std::optional<std::string> error = NonAsciiAddressText("FromAddress", FromAddress))
        return MethodOutcome::Failed(*error);

    // The texts stay UTF-8 here: the compose window decides the message's
    // charset from them and what the user typed.
    QPointer<TSkrivoForm> form = new TSkrivoForm();
    if (Caption)
        form->setWindowTitle(QString::fromStdString(*Caption));
    form->ToEdt->setText(QString::fromStdString(ToAddress));
    SkrivoDialog& d = form->SkrivoDialog1;
    d.FROM_Address = FromAddress;
    d.FROM_Name = FromName;
    d.TO_Name = ToName;
    d.TO_Address = ToAddress;
    d.SMTP_Port = *port;
    d.SMTP_Server = Server;
    if (std::string error; !UseAccountFor(Server, *port, d, error)) {
        delete form.data();
        return MethodOutcome::Failed(error);
    }
    form->OnAttemptFinished = sendFinished_;
    form->exec();
    delete form.data();  // already gone when it destroyed itself on closing
    return {};
}

MethodOutcome TSendMsg::NewMsg(const std::string& FromAddress, const std::string& FromName,
                               const std::string& ToName, const std::string& ToAddress, const std::string& Port,
                               const std::string& Server)
{
    return Compose(nullptr, FromAddress, FromName, ToName, ToAddress, Port, Server);
}

MethodOutcome TSendMsg::NewMsgChngCaption(const std::string& Caption, const std::string& FromAddress,
                                          const std::string& FromName, const std::string& ToName,
                                          const std::string& ToAddress, const std::string& Port,
                                          const std::string& Server)
{
    return Compose(&Caption, FromAddress, FromName, ToName, ToAddress, Port, Server);
}

MethodOutcome TSendMsg::SendAMsg(const std::string& FromAddress, const std::string& FromName,
                                 const std::string& ToName, const std::string& ToAddress,
                                 const std::string& Subject, LinesReader& Lines, std::int32_t LastLine,
                                 const std::string& Port, const std::string& Server)
{
    TStrings list;
    if (std::optional<std::string> error = ReadLines(Lines, LastLine, list))
        return MethodOutcome::Failed(*error);
    for (const auto& [what, address] : {std::pair{"FromAddress", &FromAddress}, std::pair{"ToAddress", &ToAddress}})
        if (std::optional<std::string> error = NonAsciiAddressText(what, *address))
            return MethodOutcome::Failed(*error);

    // The account for the server and port, if any; an empty sender is its.
    const std::optional<std::int32_t> port = ParseWholeNumber(Port);
    std::optional<TAccount> account;
    if (port && Server.size() <= kMaxServerName)
        if (std::string error; !FindAccountFor(Server, *port, account, error))
            return MethodOutcome::Failed(error);
    std::string fromAddress = FromAddress;
    std::string fromName = FromName;
    if (account)
        TakeSender(*account, fromAddress, fromName);

    // The server's name is shown in the progress window, in the same charset.
    const char* charset = CharsetOf({fromName, ToName, Subject, Server}, list);
    PutLinesInCharset(list, charset);

    // In this order: a port that is no number leaves what came before it
    // written, and the server as it was.
    skrivo1_.Charset = charset;
    skrivo1_.FROM_Address = fromAddress;
    skrivo1_.FROM_Name = InCharset(fromName, charset);
    skrivo1_.TO_Name = InCharset(ToName, charset);
    skrivo1_.TO_Address = ToAddress;
    skrivo1_.Subject = InCharset(Subject, charset);
    // The list is not used afterwards: handed over rather than copied.
    skrivo1_.MailText() = std::move(list);
    if (!port)
        return MethodOutcome::Failed(NotAnIntegerText(Port));
    if (Server.size() > kMaxServerName)
        return MethodOutcome::Failed(kServerTooLong);
    skrivo1_.SMTP_Port = *port;
    skrivo1_.SMTP_Server = InCharset(Server, charset);
    UseAccount(account, skrivo1_);

    bool accepted = skrivo1_.Execute();
    if (sendFinished_)
        sendFinished_(accepted);
    return {};
}

MethodOutcome TSendMsg::Invoke(const MethodEntry& method, const std::vector<Argument>& a)
{
    switch (method.dispId) {
    case DispId::NewMsg:
        return NewMsg(a[0].text, a[1].text, a[2].text, a[3].text, a[4].text, a[5].text);
    case DispId::NewMsgChngCaption:
        return NewMsgChngCaption(a[0].text, a[1].text, a[2].text, a[3].text, a[4].text, a[5].text, a[6].text);
    case DispId::SendAMsg:
        return SendAMsg(a[0].text, a[1].text, a[2].text, a[3].text, a[4].text, *a[5].variant, a[6].integer,
                        a[7].text, a[8].text);
    }
    return MethodOutcome::Failed("unknown method");
}
