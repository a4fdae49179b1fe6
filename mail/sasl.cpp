/*
 * Picks a SASL mechanism by name and builds the client's messages for it. ChooseSaslMechanism
 * matches the caller's list against the server's, SaslInitialResponse makes the message that goes
 * with AUTH, and SaslAnswer replies to the challenges after it. No state is kept between calls, so
 * the caller counts the steps and passes the same credentials each time.
 */
#include "mail/sasl.h"

#include "mail/base64_text.h"

#include <array>
#include <strings.h>

namespace {

struct TNamed {
    TSaslMechanism mechanism;
    const char* name;
};

constexpr std::array<TNamed, 4> kMechanisms{{
    {TSaslMechanism::Plain, "PLAIN"},
    {TSaslMechanism::Login, "LOGIN"},
    {TSaslMechanism::XOAuth2, "XOAUTH2"},
    {TSaslMechanism::OAuthBearer, "OAUTHBEARER"},
}};

bool SameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because a string_view need not end in a zero byte, and a mere
    // prefix must not match.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// RFC 5801's saslname: "," and "=" are escaped in the GS2 header.
void AppendSaslName(std::string_view name, TSecret& out)
{
    // The header uses both characters as syntax, so a name holding them would break its fields:
    // "a=b,c" becomes "a=3Db=2Cc".
    for (char c : name) {
        if (c == ',')
            out.Append("=2C");
        else if (c == '=')
            out.Append("=3D");
        else
            out.Append(c);
    }
}

TSecret Encoded(const TSecret& message)
{
    TSecret out;
    AppendBase64(message.View(), out);
    return out;
}

} // namespace

bool SaslMechanismByName(std::string_view name, TSaslMechanism& mechanism)
{
    for (const TNamed& m : kMechanisms)
        if (SameName(name, m.name)) {
            mechanism = m.mechanism;
            return true;
        }
    return false;
}

const char* SaslName(TSaslMechanism mechanism)
{
    for (const TNamed& m : kMechanisms)
        if (m.mechanism == mechanism)
            return m.name;
    return "";
}

bool ChooseSaslMechanism(const std::vector<std::string>& allowed, const std::vector<std::string>& offered,
                         TSaslMechanism& chosen)
{
    static const std::vector<std::string> kDefault{"PLAIN", "LOGIN"};
    // The order of `allowed` decides, not the server's: with XOAUTH2, PLAIN allowed and PLAIN,
    // XOAUTH2 offered, XOAUTH2 is chosen. Names not in the table are skipped.
    for (const std::string& name : allowed.empty() ? kDefault : allowed) {
        TSaslMechanism m;
        if (!SaslMechanismByName(name, m))
            continue;
        for (const std::string& o : offered)
            if (SameName(o, name)) {
                chosen = m;
                return true;
            }
    }
    return false;
}

bool SaslHasInitialResponse(TSaslMechanism mechanism)
{
    // LOGIN sends its user name and secret only as answers to challenges, in SaslAnswer.
    return mechanism != TSaslMechanism::Login;
}

TSecret SaslInitialResponse(TSaslMechanism mechanism, const TSaslCredentials& c)
{
    TSecret message;
    switch (mechanism) {
    case TSaslMechanism::Plain:
        // No authorisation identity: the user acts as itself.
        message.Append('\0');
        // The zero bytes separate the fields: user "ann" with secret "pw" gives 7 bytes before
        // encoding.
        message.Append(c.User);
        message.Append('\0');
        message.Append(c.Secret);
        break;
    case TSaslMechanism::Login:
        return {};
    case TSaslMechanism::XOAuth2:
        message.Append("user=");
        message.Append(c.User);
        // The literal is split because a hex escape takes every hex digit that follows, and the
        // "a" of "auth" is one.
        message.Append("\x01" "auth=Bearer ");
        message.Append(c.Secret);
        message.Append("\x01\x01");
        break;
    case TSaslMechanism::OAuthBearer:
        message.Append("n,a=");
        AppendSaslName(c.User, message);
        message.Append(",\x01");
        // Host and port go together or not at all; the port alone is never sent.
        if (!c.Host.empty()) {
            message.Append("host=");
            message.Append(c.Host);
            message.Append("\x01" "port=");
            message.Append(std::to_string(c.Port));
            message.Append('\x01');
        }
        message.Append("auth=Bearer ");
        message.Append(c.Secret);
        message.Append("\x01\x01");
        break;
    }
    return Encoded(message);
}

bool SaslAnswer(TSaslMechanism mechanism, int step, std::string_view, const TSaslCredentials& c,
                TSecret& response)
{
    // Cleared first, so that a false return or an empty answer leaves nothing of an earlier
    // response.
    response.Clear();
    // Only LOGIN has a second answer; its step 2, or step 1 of the others, ends the exchange.
    if (step != 0 && !(mechanism == TSaslMechanism::Login && step == 1))
        return false;
    switch (mechanism) {
    case TSaslMechanism::Plain:
        // Everything went with AUTH; a challenge asks for what we do not have.
        return false;
    case TSaslMechanism::Login:
        // The prompts ("Username:", "Password:") vary between servers; their
        // order does not.
        AppendBase64(step == 0 ? c.User : c.Secret, response);
        return true;
    case TSaslMechanism::XOAuth2:
        // True with an empty response means an empty line is the answer, unlike false, which
        // cancels.
        return true;
    case TSaslMechanism::OAuthBearer:
        AppendBase64("\x01", response);
        return true;
    }
    return false;
}
