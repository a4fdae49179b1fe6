// libsecret, loaded on first use: a send that never asks the keyring for a
// secret then maps neither it nor the GLib object system, D-Bus and crypto
// libraries it brings.
#pragma once

#include <libsecret/secret.h>

#include <string>

class TSecretLibrary {
public:
    // Loads `soname` and resolves what the keyring calls; Error() says why
    // when that failed. The library is never unloaded: its D-Bus worker
    // thread may still run when the process ends.
    explicit TSecretLibrary(const char* soname);

    bool Loaded() const { return Error.empty(); }

    std::string Error;
    decltype(&secret_password_lookup_sync) PasswordLookupSync = nullptr;
    decltype(&secret_password_store_sync) PasswordStoreSync = nullptr;
    decltype(&secret_password_free) PasswordFree = nullptr;
    decltype(&g_error_free) ErrorFree = nullptr;
};

// The process's one libsecret, loaded by the first call.
const TSecretLibrary& SecretLibrary();
