// The extended dialogue, for a send that asks for it: EHLO and the
// capability table, STARTTLS or TLS from the first byte, pipelining and
// the server's size limit. A send that asks for nothing goes without it.
#include "mail/Inetmail.h"
#include "mail/message_size.h"

bool Skrivo::WantsEhlo() const { return ExtendedGreeting || Tls.Mode != TTlsMode::None || WantsAuth(); }

// A login needs AUTH, which only EHLO can offer.
bool Skrivo::NeedsExtension() const { return Tls.Mode == TTlsMode::StartTls || WantsAuth(); }

void Skrivo::StopSend(SkrivoError error, const std::string& text)
{
    DoMailError(error, text);
    AbortSend();
}

void Skrivo::SendEhlo()
{
    Capabilities.Clear();
    SendLine("EHLO " + GetLocalHostName());
    SetState(TSmtpState::Ehlo);
}

void Skrivo::EhloReply()
{
    if (Tls.Mode == TTlsMode::StartTls && !TlsActive()) {
        if (!Capabilities.StartTls) {
            StopSend(skErrStartTlsNotOffered, "The server does not offer STARTTLS");
            return;
        }
        SendLine("STARTTLS");
        SetState(TSmtpState::StartTls);
        return;
    }
    if (WantsAuth() && !loggedIn_) {
        BeginAuth();
        return;
    }
    HeloReply();
}

void Skrivo::RefusedExtension(const std::string& line)
{
    if (SmtpState == TSmtpState::StartTls) {
        StopSend(skErrStartTlsRefused, "The server refused STARTTLS: " + line);
        return;
    }
    // An old server: HELO does, unless what was asked for needs more.
    if (line[0] == '5' && !NeedsExtension()) {
        Capabilities.Clear();
        SendLine("HELO " + GetLocalHostName());
        SetState(TSmtpState::Helo);
        return;
    }
    StopSend(skErrEhloRefused, "The server refused EHLO: " + line);
}

void Skrivo::StartTlsReply()
{
    // Plain bytes behind the go-ahead would be taken as replies from inside
    // the session: someone between us and the server wrote them.
    if (bytesBehindLine_ || !LineBuffer.empty()) {
        StopInjected();
        return;
    }
    BeginTls();
}

void Skrivo::StopInjected()
{
    StopSend(skErrStartTlsInjection, "Data after the reply to STARTTLS, before the TLS handshake");
}

void Skrivo::BeginTls()
{
    SetState(TSmtpState::Handshake);
    OnHandshake = [this](TObject* s) { HandleHandshake(s); };
    if (!StartTls(SMTP_Server())) {
        if (TlsFailure != TTlsFailure::None)
            HandleHandshake(this);
        else
            CheckError();
    }
}

void Skrivo::HandleHandshake(TObject*)
{
    if (Stopped())
        return;
    if (TlsFailure != TTlsFailure::None) {
        if (IsVerificationFailure(TlsFailure))
            StopSend(skErrTlsCertificate, "TLS certificate not accepted: " + TlsFailureText);
        else if (TlsFailure == TTlsFailure::TimedOut)
            StopSend(skErrTimeout, "TLS handshake timed out: " + TlsFailureText);
        else
            StopSend(skErrTlsHandshake, "TLS handshake failed: " + TlsFailureText);
        return;
    }
    DoMailInfo(skTraceIn, "(TLS: " + TlsDescription() +
                              (Tls.SkipVerify ? ", the certificate NOT verified" : ", the certificate verified") + ")");
    if (Tls.Mode == TTlsMode::Implicit) {
        SetState(TSmtpState::Greeting);
        return;
    }
    // What the server said before TLS counts for nothing (RFC 3207).
    SendEhlo();
}

void Skrivo::SendPipelinedEnvelope()
{
    pipelining_ = true;
    pipelined_.clear();
    for (std::string address; Recipients.Next(address);)
        pipelined_.push_back(address);
    std::string commands = "MAIL FROM:<" + FROM_Address + ">\r\n";
    for (const std::string& r : pipelined_)
        commands += "RCPT TO:<" + r + ">\r\n";
    commands += "DATA\r\n";
    // Traced line by line, sent in one write.
    std::size_t at = 0;
    for (std::size_t end; (end = commands.find("\r\n", at)) != std::string::npos; at = end + 2)
        DoMailInfo(skTraceOut, commands.substr(at, end + 2 - at));
    SetState(TSmtpState::MailFrom);
    SendRaw(commands.data(), commands.size(), nullptr, 0);
    if (Stopped())
        return;
    for (const std::string& r : pipelined_)
        DoMailInfo(skRecipient, r);
    CurrentRecipient = pipelined_.front();
}

void Skrivo::PipelinedRecipientReply()
{
    if (Stopped())
        return;
    if (pipelineNext_ < pipelined_.size()) {
        CurrentRecipient = pipelined_[pipelineNext_++];
        SetState(TSmtpState::Recipients);
        return;
    }
    // DATA went with the envelope; with no recipient it is refused, and the
    // send ends here as it would before DATA.
    if (Recipients.NoneAccepted()) {
        NoRecipientAccepted();
        return;
    }
    SetState(TSmtpState::Data);
}

bool Skrivo::OverSizeLimit()
{
    if (!Capabilities.Size || Capabilities.SizeLimit == 0)
        return false;
    const std::uint64_t size = EstimateMessageSize(mailText_, headers_, attachments_, AttachmentInfo, Subject);
    if (size <= Capabilities.SizeLimit)
        return false;
    StopSend(skErrMessageTooLarge, "The message of " + std::to_string(size) + " bytes is larger than the server's limit of " +
                                       std::to_string(Capabilities.SizeLimit) + " bytes");
    return true;
}
