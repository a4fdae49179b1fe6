#include "accounts/keyring.h"

#include <libsecret/secret.h>

#include <cstring>

namespace {

// Matched by attributes alone, so that items stored by other tools under the
// same attributes are found as well.
const SecretSchema* Schema()
{
    static const SecretSchema schema = {
        "org.skrivo.Account",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

std::string Taken(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown failure";
    g_clear_error(&error);
    return "the Secret Service: " + text;
}

} // namespace

bool LookupKeyringSecret(const std::string& account, TSecret& secret, std::string& error, bool* missing)
{
    secret.Clear();
    if (missing)
        *missing = false;
    GError* failure = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &failure, "application", "skrivo", "account",
                                               account.c_str(), nullptr);
    if (failure) {
        if (found)
            secret_password_free(found);
        error = Taken(failure);
        return false;
    }
    if (!found) {
        if (missing)
            *missing = true;
        error = "the Secret Service holds no secret for account \"" + account +
                "\"; store one with: skrivo-send --store-secret " + account;
        return false;
    }
    secret.Append(std::string_view(found, std::strlen(found)));
    // Wipes as it frees.
    secret_password_free(found);
    if (secret.Empty()) {
        error = "the Secret Service holds an empty secret for account \"" + account + "\"";
        return false;
    }
    return true;
}

bool StoreKeyringSecret(const std::string& account, const TSecret& secret, std::string& error)
{
    GError* failure = nullptr;
    const std::string label = "skrivo: account " + account;
    const gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret.CStr(), nullptr, &failure, "application", "skrivo",
                                                       "account", account.c_str(), nullptr);
    if (!stored || failure) {
        error = Taken(failure);
        return false;
    }
    return true;
}
