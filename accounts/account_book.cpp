/*
 * Turns the INI accounts file into a book of checked accounts. LoadAccountBook reads the private
 * file and hands its text to ParseAccountBook, which takes the sections from ReadIni and runs each
 * entry through the matching reader in the Keys table, filling one TAccount. Rules that need the
 * whole section, such as a missing host or the default port, are settled after its last entry. The
 * first fault stops the parse and empties the account list, so callers get the whole book or no
 * accounts.
 */
#include "accounts/account_book.h"

#include "accounts/command_words.h"
#include "accounts/ini_reader.h"
#include "accounts/private_file.h"
#include "mail/base64_text.h"
#include "mail/sasl.h"

#include <cstdlib>
#include <functional>
#include <set>
#include <strings.h>

namespace {

// Ignores letter case. The sizes are compared first, so "start" does not pass for "starttls" and
// strncasecmp stays within both views.
bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Accepts digits only, so signs and blanks fail. The limit of six characters keeps std::stol from
// overflowing and throwing. `value` is written before the range check, so it counts only when the
// result is true: "70000" with max 65535 sets 70000 and returns false.
bool ParseNumber(const std::string& text, long max, long& value)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stol(text);
    return value <= max;
}

// Leaves `value` alone when the word is none of the eight, so a setting keeps what it had.
bool ParseBool(const std::string& text, bool& value)
{
    for (const char* yes : {"yes", "true", "on", "1"})
        if (SameText(text, yes))
            return value = true;
    for (const char* no : {"no", "false", "off", "0"})
        if (SameText(text, no)) {
            value = false;
            return true;
        }
    return false;
}

// A key is named in an error only when it looks like one: a line that is
// not a setting may be a password typed in the wrong place.
std::string Shown(const std::string& key)
{
    if (key.size() <= 32 && key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
                                std::string::npos)
        return "\"" + key + "\"";
    return "this key";
}

// A file name with "~/" expanded; false with `what` set when empty.
bool ReadPath(const std::string& v, std::string& field, std::string& what, const char* needed)
{
    if (v.empty()) {
        what = needed;
        return false;
    }
    field = ExpandHome(v);
    return true;
}

bool ReadYesNo(const std::string& v, bool& field, std::string& what, const char* needed)
{
    if (ParseBool(v, field))
        return true;
    what = needed;
    return false;
}

// Each key's reader: false with `what` set for a value it cannot take.
using TKeyReader = std::function<bool(const std::string& value, TAccount& a, std::string& what)>;

// One row of the key table. `secretSource` marks the keys that say where the secret comes from;
// ParseAccountBook lets an account use one of them at most.
struct TKey {
    const char* name;
    bool secretSource;
    TKeyReader read;
};

// Built on the first call and shared afterwards. Names are compared exactly, so "Host" is an
// unknown key. A new key needs only a row here, unless it has a rule that involves other keys.
const std::vector<TKey>& Keys()
{
    static const std::vector<TKey> keys{
        {"host", false, [](const std::string& v, TAccount& a, std::string& what) {
             if (v.empty() || v.find_first_of(" \t") != std::string::npos) {
                 what = "host is a name or an address without blanks";
                 return false;
             }
             a.Host = v;
             return true;
         }},
        {"port", false, [](const std::string& v, TAccount& a, std::string& what) {
             long n;
             if (!ParseNumber(v, 65535, n) || n == 0) {
                 what = "port is a number from 1 to 65535";
                 return false;
             }
             a.Port = static_cast<std::uint16_t>(n);
             return true;
         }},
        {"tls", false, [](const std::string& v, TAccount& a, std::string& what) {
             if (SameText(v, "none"))
                 a.Tls.Mode = TTlsMode::None;
             else if (SameText(v, "starttls"))
                 a.Tls.Mode = TTlsMode::StartTls;
             else if (SameText(v, "implicit"))
                 a.Tls.Mode = TTlsMode::Implicit;
             else {
                 what = "tls is none, starttls or implicit";
                 return false;
             }
             return true;
         }},
        {"tls-trust-file", false, [](const std::string& v, TAccount& a, std::string& what) {
             return ReadPath(v, a.Tls.TrustFile, what, "tls-trust-file names a PEM file");
         }},
        {"tls-pin", false, [](const std::string& v, TAccount& a, std::string& what) {
             std::string digest;
             // The prefix is 7 characters long, so the base64 starts at offset 7. Decoding only
             // checks the pin: 32 bytes is the length of a SHA-256 digest. The text is stored as
             // written, prefix included.
             if (v.rfind("sha256/", 0) != 0 || !DecodeBase64(std::string_view(v).substr(7), digest) ||
                 digest.size() != 32) {
                 what = "tls-pin is \"sha256/\" and the base64 of a SHA-256 digest";
                 return false;
             }
             a.Tls.Pin = v;
             return true;
         }},
        {"tls-skip-verify", false, [](const std::string& v, TAccount& a, std::string& what) {
             return ReadYesNo(v, a.Tls.SkipVerify, what, "tls-skip-verify is yes or no");
         }},
        {"user", false, [](const std::string& v, TAccount& a, std::string& what) {
             if (v.empty()) {
                 what = "user is empty";
                 return false;
             }
             a.User = v;
             return true;
         }},
        {"mechanisms", false, [](const std::string& v, TAccount& a, std::string& what) {
             a.Mechanisms.clear();
             std::size_t start = 0;
             // Blanks and commas both separate, in any number. "PLAIN, LOGIN" gives start 0 and
             // end 5, then start 7 and no end, so the last name runs to the end of the value.
             while ((start = v.find_first_not_of(" \t,", start)) != std::string::npos) {
                 std::size_t end = v.find_first_of(" \t,", start);
                 const std::string name = v.substr(start, end == std::string::npos ? end : end - start);
                 TSaslMechanism m;
                 if (!SaslMechanismByName(name, m)) {
                     what = "mechanisms are PLAIN, LOGIN, XOAUTH2 or OAUTHBEARER, not " + Shown(name);
                     return false;
                 }
                 a.Mechanisms.push_back(SaslName(m));
                 // After the last name `end` may be npos; a search from there finds nothing and
                 // ends the loop.
                 start = end;
             }
             if (a.Mechanisms.empty()) {
                 what = "mechanisms names none";
                 return false;
             }
             return true;
         }},
        {"secret-command", true, [](const std::string& v, TAccount& a, std::string& what) {
             a.Secret.kind = TSecretSource::Command;
             if (!SplitCommandWords(v, a.Secret.Argv, what)) {
                 what = "secret-command: " + what;
                 return false;
             }
             return true;
         }},
        {"secret-shell", true, [](const std::string& v, TAccount& a, std::string& what) {
             if (v.empty()) {
                 what = "secret-shell: no command";
                 return false;
             }
             a.Secret.kind = TSecretSource::Shell;
             // The whole value is one argument to sh, so its quotes, pipes and variables are left
             // for the shell to interpret.
             a.Secret.Argv = {"/bin/sh", "-c", v};
             return true;
         }},
        {"secret-file", true, [](const std::string& v, TAccount& a, std::string& what) {
             a.Secret.kind = TSecretSource::File;
             return ReadPath(v, a.Secret.Path, what, "secret-file names a file");
         }},
        {"secret-fd", true, [](const std::string& v, TAccount& a, std::string& what) {
             long n;
             if (!ParseNumber(v, 1 << 20, n)) {
                 what = "secret-fd is the number of an open file descriptor";
                 return false;
             }
             a.Secret.kind = TSecretSource::Fd;
             a.Secret.Descriptor = static_cast<int>(n);
             return true;
         }},
        {"allow-plaintext", false, [](const std::string& v, TAccount& a, std::string& what) {
             return ReadYesNo(v, a.AllowPlainText, what, "allow-plaintext is yes or no");
         }},
        {"from", false, [](const std::string& v, TAccount& a, std::string& what) {
             if (v.empty() || v.find_first_of(" \t<>") != std::string::npos) {
                 what = "from is an address without blanks or < >";
                 return false;
             }
             a.FromAddress = v;
             return true;
         }},
        {"from-name", false, [](const std::string& v, TAccount& a, std::string&) {
             a.FromName = v;
             return true;
         }},
    };
    return keys;
}

std::uint16_t DefaultPort(TTlsMode mode)
{
    switch (mode) {
    case TTlsMode::Implicit:
        return 465;
    case TTlsMode::StartTls:
        return 587;
    case TTlsMode::None:
        break;
    }
    return 25;
}

} // namespace

// The name must match in letter case too, unlike the host in FindByServer. The pointer leads into
// Accounts, so it is good only until that vector changes or the book goes away; null means no such
// account.
const TAccount* TAccountBook::Find(std::string_view name) const
{
    for (const TAccount& a : Accounts)
        if (a.Name == name)
            return &a;
    return nullptr;
}

// Ports are compared after defaults are filled in, so a STARTTLS account that names no port is
// found with 587. Where several accounts fit, their order in the file decides.
const TAccount* TAccountBook::FindByServer(std::string_view host, std::optional<std::uint16_t> port) const
{
    for (const TAccount& a : Accounts)
        if (SameText(a.Host, host) && (!port || *port == a.Port))
            return &a;
    return nullptr;
}

// An empty XDG_CONFIG_HOME fails the test for a leading "/" too and falls back to HOME. With
// neither variable, the path is relative to the working directory.
std::string DefaultAccountsPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // The base directory specification ignores a relative path.
    if (config && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"))
        base = std::string(home) + "/.config";
    else
        base = ".config";
    return base + "/skrivo/accounts.conf";
}

bool ParseAccountBook(const std::string& path, const std::string& text, TAccountBook& book, std::string& error)
{
    book = {path, {}};
    std::vector<TIniSection> sections;
    TIniFault fault;
    // Drops the accounts already parsed, so that no half-read book is left behind, and returns
    // false so that a fault can be a single return statement.
    const auto Fail = [&](int line, const std::string& what) {
        error = path + ": line " + std::to_string(line) + ": " + what;
        book.Accounts.clear();
        return false;
    };
    if (!ReadIni(text, sections, fault))
        return Fail(fault.Line, fault.What);
    for (const TIniSection& section : sections) {
        // Earlier sections are already in the book, since each is added at the end of its pass.
        if (book.Find(section.Name))
            return Fail(section.Line, "a second account \"" + section.Name + "\"");
        TAccount account;
        account.Name = section.Name;
        account.File = path;
        account.Line = section.Line;
        std::set<std::string> seen;
        int secretLine = 0;
        bool portGiven = false;
        for (const TIniEntry& entry : section.Entries) {
            const TKey* key = nullptr;
            for (const TKey& k : Keys())
                if (entry.Key == k.name)
                    key = &k;
            if (!key)
                return Fail(entry.Line, "unknown key " + Shown(entry.Key));
            // insert reports false for a key already seen. Without this test the later line would
            // silently win.
            if (!seen.insert(entry.Key).second)
                return Fail(entry.Line, "a second \"" + entry.Key + "\" in account \"" + section.Name + "\"");
            if (key->secretSource) {
                // Lines count from 1, so 0 stands for no source yet. A secret-file after a
                // secret-command stops here, even though the two keys differ.
                if (secretLine != 0)
                    return Fail(entry.Line, "a second source of the secret (the first is on line " +
                                                std::to_string(secretLine) + ")");
                secretLine = entry.Line;
            }
            std::string what;
            if (!key->read(entry.Value, account, what))
                return Fail(entry.Line, what);
            if (key->secretSource)
                account.Secret.Line = entry.Line;
            portGiven = portGiven || entry.Key == "port";
        }
        if (account.Host.empty())
            return Fail(section.Line, "account \"" + section.Name + "\" has no host");
        // The reverse is allowed: a user without a secret key keeps the default kind, Keyring.
        if (secretLine != 0 && account.User.empty())
            return Fail(secretLine, "a secret but no user in account \"" + section.Name + "\"");
        // Waits until the section is read, because tls may stand below other keys: "tls =
        // implicit" without a port gives 465, while "port = 2525" stays whatever the mode.
        if (!portGiven)
            account.Port = DefaultPort(account.Tls.Mode);
        book.Accounts.push_back(std::move(account));
    }
    return true;
}

bool LoadAccountBook(const std::string& path, TAccountBook& book, std::string& error)
{
    book = {path, {}};
    std::string text;
    bool missing = false;
    // Absence counts as success with an empty book, so the text about it is wiped. Other failures,
    // such as wrong permissions, return false and keep their error.
    if (!ReadPrivateFile(path, text, error, &missing)) {
        if (missing)
            error.clear();
        return missing;
    }
    return ParseAccountBook(path, text, book, error);
}
