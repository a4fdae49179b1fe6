/*
 * Gets an account's secret through the one source its entry names, and packs the same fetch into
 * the mail component's login settings. A source that fails gives its reason in a local text, and
 * FetchSecret puts the account in front of it, together with the entry's line for sources other
 * than the keyring.
 */
#include "accounts/secret_source.h"

#include "accounts/keyring.h"
#include "accounts/private_file.h"
#include "accounts/secret_command.h"
#include "accounts/secret_line.h"

#include <unistd.h>

namespace {

std::string Where(const TAccount& a, const char* key)
{
    return a.File + ": line " + std::to_string(a.Secret.Line) + " (" + key + " of account \"" + a.Name + "\"): ";
}

} // namespace

bool FetchSecret(const TAccount& a, TSecret& secret, std::string& error)
{
    secret.Clear();
    std::string why;
    switch (a.Secret.kind) {
    case TSecretSource::Keyring:
        if (LookupKeyringSecret(a.Name, secret, why))
            return true;
        error = "account \"" + a.Name + "\": " + why;
        return false;
    case TSecretSource::Command:
    case TSecretSource::Shell:
        if (RunSecretCommand(a.Secret.Argv, secret, why))
            return true;
        error = Where(a, a.Secret.kind == TSecretSource::Command ? "secret-command" : "secret-shell") +
                "the command " + why;
        return false;
    case TSecretSource::File: {
        const int fd = OpenPrivateFile(a.Secret.Path, why);
        if (fd < 0) {
            error = Where(a, "secret-file") + why;
            return false;
        }
        // The descriptor is closed before the result is looked at, so success and failure both
        // release it.
        const bool read = ReadSecretLine(fd, false, secret, why);
        close(fd);
        if (read)
            return true;
        error = Where(a, "secret-file") + a.Secret.Path + ": " + why;
        return false;
    }
    // Without draining, the bytes after the line end stay unread, so a second fetch from the same
    // descriptor starts at the next line.
    case TSecretSource::Fd:
        // The descriptor is the caller's: read, not closed.
        if (ReadSecretLine(a.Secret.Descriptor, false, secret, why))
            return true;
        error = Where(a, "secret-fd") + "descriptor " + std::to_string(a.Secret.Descriptor) + ": " + why;
        return false;
    }
    return false;
}

TAuthSettings AuthSettingsOf(const TAccount& account)
{
    TAuthSettings auth;
    auth.User = account.User;
    auth.Mechanisms = account.Mechanisms;
    auth.AllowPlainText = account.AllowPlainText;
    // The callback holds its own copy of the account, so it may run after the caller's is gone. An
    // account without a user gets no callback.
    if (!account.User.empty())
        auth.Secret = [account](TSecret& secret, std::string& error) { return FetchSecret(account, secret, error); };
    return auth;
}
