// The client's side of the SASL mechanisms SMTP AUTH uses (RFC 4954): PLAIN
// (RFC 4616), LOGIN, XOAUTH2 and OAUTHBEARER (RFC 7628). Pure functions:
// credentials and the server's challenges in, base64 responses out.
#pragma once

#include "mail/secret.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TSaslMechanism { Plain, Login, XOAuth2, OAuthBearer };

// The mechanism of a name, in any letter case; false for one not spoken here.
bool SaslMechanismByName(std::string_view name, TSaslMechanism& mechanism);
const char* SaslName(TSaslMechanism mechanism);

// The first mechanism of `allowed` (empty: PLAIN, then LOGIN) that is among
// the names the server offers; false when none is.
bool ChooseSaslMechanism(const std::vector<std::string>& allowed, const std::vector<std::string>& offered,
                         TSaslMechanism& chosen);

struct TSaslCredentials {
    std::string_view User;
    std::string_view Secret; // a password, or a bearer token for XOAUTH2 and OAUTHBEARER
    std::string_view Host;   // the server, which OAUTHBEARER names
    std::uint16_t Port = 0;
};

// True when the mechanism sends its first message with the AUTH command.
bool SaslHasInitialResponse(TSaslMechanism mechanism);
// That message, base64.
TSecret SaslInitialResponse(TSaslMechanism mechanism, const TSaslCredentials& credentials);

// The answer to the server's challenge number `step` (0 for the first 334
// after AUTH), `challenge` already decoded: the base64 response, or false
// when the exchange should be cancelled ("*") because the mechanism has
// nothing more to say. After XOAUTH2's and OAUTHBEARER's first message a
// challenge carries the server's error; the answer it gets (empty, or one
// byte 0x01) lets the server end with its failure reply.
bool SaslAnswer(TSaslMechanism mechanism, int step, std::string_view challenge,
                const TSaslCredentials& credentials, TSecret& response);
