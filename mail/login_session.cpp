// The login (AUTH, RFC 4954) between EHLO and MAIL FROM: the exchange
// decides, this side sends its lines and turns its end into the send's.
#include "mail/Inetmail.h"

namespace {

// How each failed login ends the send.
struct TAuthEnd {
    TAuthOutcome outcome;
    SkrivoError error;
    const char* prefix;
};

constexpr TAuthEnd kAuthEnds[] = {
    {TAuthOutcome::Refused, skErrAuthRefused, "Login failed: "},
    {TAuthOutcome::Deferred, skErrAuthDeferred, "Login failed: "},
    {TAuthOutcome::Broken, skErrAuthBadChallenge, "Login failed: "},
    {TAuthOutcome::Unavailable, skErrAuthUnavailable, "No login: "},
    {TAuthOutcome::NoSecret, skErrAuthSecret, "No secret to log in with: "},
};

} // namespace

void Skrivo::BeginAuth()
{
    // The secret passes through buffers TSecret does not reach: the
    // keyring's replies, the socket's and TLS's.
    noDump_.emplace();
    const TAuthOutcome outcome =
        auth_.Begin(Auth, Capabilities.AuthMechanisms, TlsActive(), SMTP_Server(), SMTP_Port());
    if (!auth_.Note().empty())
        DoMailInfo(skTraceOut, "(" + auth_.Note() + ")");
    AuthStep(outcome);
}

void Skrivo::AuthReply(const std::string& line)
{
    AuthStep(auth_.Reply(line));
}

void Skrivo::AuthStep(TAuthOutcome outcome)
{
    if (outcome == TAuthOutcome::Send) {
        SendCredentialLine(auth_.Line(), auth_.Shown());
        SetState(TSmtpState::Auth);
        return;
    }
    // The exchange has wiped the secret.
    noDump_.reset();
    if (outcome == TAuthOutcome::LoggedIn) {
        loggedIn_ = true;
        HeloReply();
        return;
    }
    for (const TAuthEnd& end : kAuthEnds)
        if (end.outcome == outcome) {
            StopSend(end.error, end.prefix + auth_.Error());
            return;
        }
}

void Skrivo::SendCredentialLine(std::string_view line, const std::string& shown)
{
    if (Stopped())
        return;
    DoMailInfo(skTraceOut, shown + "\r\n");
    // The line goes out from memory that is wiped, never through the
    // send buffers that outlive it.
    TSecret out(line);
    out.Append("\r\n");
    SendLoop(out.View().data(), out.Size());
}
