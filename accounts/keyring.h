// Secrets kept in the desktop's Secret Service (GNOME Keyring, KeePassXC,
// KWallet...) through libsecret, under the attributes
//   application = skrivo    account = <the account's name>
// so that `secret-tool lookup application skrivo account NAME` finds them too.
#pragma once

#include "mail/secret.h"

#include <string>

// False with `error`; `missing` is set when the service holds no secret for
// the account (and the call fails).
bool LookupKeyringSecret(const std::string& account, TSecret& secret, std::string& error, bool* missing = nullptr);
bool StoreKeyringSecret(const std::string& account, const TSecret& secret, std::string& error);
