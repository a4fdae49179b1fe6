#include "accounts/secret_library.h"

#include <dlfcn.h>

namespace {

template <class Function>
bool Resolve(void* handle, const char* soname, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        error = std::string(soname) + " lacks " + name;
    return function != nullptr;
}

} // namespace

TSecretLibrary::TSecretLibrary(const char* soname)
{
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        Error = std::string("libsecret is not installed (") + (why ? why : soname) + ")";
        return;
    }
    // g_error_free comes from GLib, found through libsecret's own dependencies.
    if (!Resolve(handle, soname, "secret_password_lookup_sync", PasswordLookupSync, Error) ||
        !Resolve(handle, soname, "secret_password_store_sync", PasswordStoreSync, Error) ||
        !Resolve(handle, soname, "secret_password_free", PasswordFree, Error) ||
        !Resolve(handle, soname, "g_error_free", ErrorFree, Error)) {
        PasswordLookupSync = nullptr;
        PasswordStoreSync = nullptr;
        PasswordFree = nullptr;
        ErrorFree = nullptr;
    }
}

const TSecretLibrary& SecretLibrary()
{
    // Function-local so that it loads on the first keyring call and not at
    // start-up; the load is then done once, also with threads.
    static const TSecretLibrary library("libsecret-1.so.0");
    return library;
}
