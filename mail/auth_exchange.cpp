/*
 * Runs one SMTP login as a series of lines to send. Begin checks the settings and the offered
 * mechanisms, fetches the secret and builds the AUTH line; Reply then sorts each server reply and
 * hands a 334 challenge to Respond. The outcome Send means line_ holds the next line and shown_
 * its form without credentials; the other outcomes pass through End, which drops the secret. Begin
 * has to come first, since later answers are made from the mechanism, step and credentials it
 * stores.
 */
#include "mail/auth_exchange.h"

#include "mail/base64_text.h"

namespace {

// The AUTH line and its initial response stay within SMTP's line limit;
// a longer response waits for the server's empty challenge (RFC 4954).
constexpr std::size_t kMaxAuthLine = 998;

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : " ") + n;
    return text;
}

} // namespace

// Drops the secret, a held-back response and the pending line whatever the outcome, success
// included.
TAuthOutcome TAuthExchange::End(TAuthOutcome outcome, std::string error)
{
    secret_.Clear();
    initial_.Clear();
    line_.Clear();
    shown_.clear();
    error_ = std::move(error);
    return outcome;
}

TAuthOutcome TAuthExchange::Begin(const TAuthSettings& settings, const std::vector<std::string>& offered,
                                  bool encrypted, const std::string& host, std::uint16_t port)
{
    // The outcome is ignored here: the call clears what an exchange that never reached its end
    // left behind.
    End(TAuthOutcome::Refused, "");
    note_.clear();
    step_ = 0;
    cancelled_ = false;
    if (settings.User.empty())
        return End(TAuthOutcome::Unavailable, "no user to log in as");
    if (!encrypted && !settings.AllowPlainText)
        return End(TAuthOutcome::Unavailable, "will not log in over a connection without TLS");
    if (offered.empty())
        return End(TAuthOutcome::Unavailable, "the server offers no login (AUTH)");
    if (!ChooseSaslMechanism(settings.Mechanisms, offered, mechanism_))
        return End(TAuthOutcome::Unavailable,
                   "the server offers no login mechanism that is allowed (it offers " + Joined(offered) +
                       "; allowed: " + (settings.Mechanisms.empty() ? "PLAIN LOGIN" : Joined(settings.Mechanisms)) +
                       ")");
    if (!settings.Secret)
        return End(TAuthOutcome::NoSecret, "no secret to log in with");
    // The secret is fetched only after the checks that can refuse the login without it.
    std::string fetchError;
    if (!settings.Secret(secret_, fetchError))
        return End(TAuthOutcome::NoSecret, fetchError);
    if (!encrypted)
        note_ = "Logging in without TLS, as the settings allow";
    user_ = settings.User;
    host_ = host;
    port_ = port;

    const std::string command = std::string("AUTH ") + SaslName(mechanism_);
    line_.Append(command);
    shown_ = command;
    if (SaslHasInitialResponse(mechanism_)) {
        TSecret initial = SaslInitialResponse(mechanism_, {user_, secret_.View(), host_, port_});
        // The 1 is the blank between them: after a command of 10 characters, a response of up to
        // 987 still fits.
        if (command.size() + 1 + initial.Size() <= kMaxAuthLine) {
            line_.Append(' ');
            line_.Append(initial.View());
            shown_ += std::string(" ") + kHiddenCredentials;
        } else {
            initial_ = std::move(initial);
        }
    }
    return TAuthOutcome::Send;
}

TAuthOutcome TAuthExchange::Respond(std::string_view challenge)
{
    line_.Clear();
    // The initial response that did not fit the AUTH line answers the
    // server's first, empty challenge.
    if (!initial_.Empty()) {
        // step_ stays as it is, because SaslAnswer has not yet been given a challenge.
        line_ = std::move(initial_);
        shown_ = kHiddenCredentials;
        return TAuthOutcome::Send;
    }
    const TSaslCredentials credentials{user_, secret_.View(), host_, port_};
    // Once cancelled, a further challenge gets "*" again without asking SaslAnswer.
    if (cancelled_ || !SaslAnswer(mechanism_, step_, challenge, credentials, line_)) {
        // The server ends the exchange with its own failure reply.
        line_.Clear();
        line_.Append('*');
        shown_ = "*";
        cancelled_ = true;
        return TAuthOutcome::Send;
    }
    ++step_;
    shown_ = kHiddenCredentials;
    return TAuthOutcome::Send;
}

TAuthOutcome TAuthExchange::Reply(const std::string& line)
{
    // A line shorter than three characters gives a shorter code, which matches neither 235 nor
    // 334.
    const std::string code = line.substr(0, 3);
    if (code == "235")
        return End(TAuthOutcome::LoggedIn, "");
    if (code == "334") {
        // "334" alone and "334 " both leave an empty text to decode.
        std::string_view text = std::string_view(line).substr(3);
        if (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        std::string challenge;
        if (!DecodeBase64(text, challenge))
            return End(TAuthOutcome::Broken, "the server's login challenge is not valid base64: " + line);
        return Respond(challenge);
    }
    if (!code.empty() && code[0] == '4')
        return End(TAuthOutcome::Deferred, "login failed for now: " + line);
    if (!code.empty() && code[0] == '5')
        return End(TAuthOutcome::Refused, "login refused: " + line);
    return End(TAuthOutcome::Broken, "Unexpected response: " + line);
}
