// What the SMTP session needs to log in (AUTH): who, how and where the secret
// comes from. The secret itself is fetched only when a mechanism is chosen
// and wiped once it has been sent.
#pragma once

#include "mail/secret.h"

#include <functional>
#include <string>
#include <vector>

// Fills `secret`; false with a text for the user that holds no secret.
using TSecretFetch = std::function<bool(TSecret& secret, std::string& error)>;

struct TAuthSettings {
    std::string User;                    // empty: no AUTH
    std::vector<std::string> Mechanisms; // allowed, in order of preference; empty: PLAIN, then LOGIN
    TSecretFetch Secret;
    bool AllowPlainText = false;         // explicit switch: log in without TLS (the trace says so)
};
