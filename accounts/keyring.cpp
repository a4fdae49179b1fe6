/*
 * Looks up and stores account secrets through libsecret's blocking calls, reached by the function
 * pointers of the shared TSecretLibrary. Both paths first check that the library loaded, then pass
 * the same schema and attributes, so what one stores the other finds. A failure ends up as text in
 * `error`.
 */
#include "accounts/keyring.h"

#include "accounts/secret_library.h"

#include <cstring>

namespace {

// Matched by attributes alone, so that items stored by other tools under the
// same attributes are found as well.
const SecretSchema* Schema()
{
    // Static because its address is handed out; the entry with a null name ends the attribute
    // list.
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

// Takes over the GError: the message goes into a string before the error is freed, so the caller
// must not use it afterwards. Null gives "unknown failure".
std::string Taken(const TSecretLibrary& library, GError* error)
{
    std::string text = error && error->message ? error->message : "unknown failure";
    if (error)
        library.ErrorFree(error);
    return "the Secret Service: " + text;
}

// Without libsecret the keyring is not available, as without a service.
bool Usable(const TSecretLibrary& library, std::string& error)
{
    if (!library.Loaded())
        error = "the Secret Service: " + library.Error;
    return library.Loaded();
}

} // namespace

bool LookupKeyringSecret(const std::string& account, TSecret& secret, std::string& error, bool* missing)
{
    secret.Clear();
    if (missing)
        *missing = false;
    const TSecretLibrary& library = SecretLibrary();
    if (!Usable(library, error))
        return false;
    GError* failure = nullptr;
    // The attributes are pairs of name and value, ended by nullptr; the names must be those in the
    // schema.
    gchar* found = library.PasswordLookupSync(Schema(), nullptr, &failure, "application", "skrivo", "account",
                                              account.c_str(), nullptr);
    if (failure) {
        if (found)
            library.PasswordFree(found);
        error = Taken(library, failure);
        return false;
    }
    // No result and no error means the service answered but has no such item, the one case that
    // sets `missing`.
    if (!found) {
        if (missing)
            *missing = true;
        error = "the Secret Service holds no secret for account \"" + account +
                "\"; store one with: skrivo-send --store-secret " + account;
        return false;
    }
    secret.Append(std::string_view(found, std::strlen(found)));
    // Wipes as it frees.
    library.PasswordFree(found);
    if (secret.Empty()) {
        error = "the Secret Service holds an empty secret for account \"" + account + "\"";
        return false;
    }
    return true;
}

bool StoreKeyringSecret(const std::string& account, const TSecret& secret, std::string& error)
{
    const TSecretLibrary& library = SecretLibrary();
    if (!Usable(library, error))
        return false;
    GError* failure = nullptr;
    const std::string label = "skrivo: account " + account;
    const gboolean stored = library.PasswordStoreSync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      secret.CStr(), nullptr, &failure, "application", "skrivo",
                                                      "account", account.c_str(), nullptr);
    // A false result without a GError is a failure too, which is why Taken accepts null.
    if (!stored || failure) {
        error = Taken(library, failure);
        return false;
    }
    return true;
}
