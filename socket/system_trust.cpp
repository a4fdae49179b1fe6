#include "socket/system_trust.h"

#include <openssl/x509.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// OpenSSL's name for a certificate in a hashed folder: eight hex digits,
// a dot and a sequence number.
bool IsHashedName(std::string_view name)
{
    if (name.size() < 10 || name[8] != '.')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = i < 8 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 8 || (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

// The folders and files are looked at with the system's calls, not
// std::filesystem, whose pages a send would otherwise map for this alone.
bool HoldsHashedName(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir))
        if ((found = IsHashedName(entry->d_name)))
            break;
    closedir(dir);
    return found;
}

// True when one of the folders (a list as OpenSSL takes it) holds a
// hashed name.
bool AnyHashedFolder(const std::string& list)
{
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(':', at);
        if (end == std::string::npos)
            end = list.size();
        if (HoldsHashedName(list.substr(at, end - at)))
            return true;
        at = end + 1;
    }
    return false;
}

// True for the system's own bundle under another name (Debian's
// environment often names it), whose certificates the folder holds too.
bool IsDefaultBundle(const char* file)
{
    struct stat a {};
    struct stat b {};
    return stat(file, &a) == 0 && stat(X509_get_default_cert_file(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

bool UseSystemTrust(SSL_CTX* ctx)
{
    // Parsing the whole bundle costs a fifth of a second and megabytes for
    // every session, to find the one issuer the server needs.
    const char* fileEnv = std::getenv(X509_get_default_cert_file_env());
    const char* dirEnv = std::getenv(X509_get_default_cert_dir_env());
    const std::string folders = dirEnv ? dirEnv : X509_get_default_cert_dir();
    bool any = AnyHashedFolder(folders) && SSL_CTX_load_verify_dir(ctx, folders.c_str()) == 1;
    if ((fileEnv && !IsDefaultBundle(fileEnv)) || !any) {
        const char* file = fileEnv ? fileEnv : X509_get_default_cert_file();
        any = SSL_CTX_load_verify_file(ctx, file) == 1 || any;
    }
    return any;
}
