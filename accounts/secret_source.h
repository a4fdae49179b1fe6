// An account's secret, from wherever its entry says it comes from.
#pragma once

#include "accounts/account.h"
#include "mail/auth_settings.h"
#include "mail/secret.h"

#include <string>

// False with `error`, which names the account (and the line of its source)
// but never holds the secret, the command or what the command printed.
bool FetchSecret(const TAccount& account, TSecret& secret, std::string& error);

// The login settings of an account for the mail component; its secret is
// fetched only when the server asks for it.
TAuthSettings AuthSettingsOf(const TAccount& account);
