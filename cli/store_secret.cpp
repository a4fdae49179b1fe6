/*
 * Stores the secret of one configured account in the keyring, reading it from standard input. The
 * account must exist and name the keyring as its source, which is checked before anything is read.
 * On a terminal a prompt is shown and echo is off for the read; piped input is read without
 * either.
 */
#include "cli/store_secret.h"

#include "accounts/account_book.h"
#include "accounts/keyring.h"
#include "mail/no_dump.h"
#include "accounts/secret_line.h"
#include "cli/exit_codes.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// Echo off on the terminal for as long as it lives.
class TNoEcho {
public:
    explicit TNoEcho(int fd) : fd_(fd)
    {
        // on_ ends up true only when the settings were both saved and changed, so the destructor
        // never writes back settings that were not read.
        on_ = tcgetattr(fd_, &saved_) == 0;
        if (on_) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // Still echoes the newline, so output after the hidden input starts on its own row.
            quiet.c_lflag |= ECHONL;
            // TCSAFLUSH also discards input typed but not yet read, so keys hit before the prompt
            // do not become part of the secret.
            on_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~TNoEcho()
    {
        if (on_)
            tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    // A copy's destructor would turn echo back on while the other object still relies on it being
    // off.
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

private:
    int fd_;
    bool on_ = false;
    termios saved_{};
};

int Failed(const std::string& text, int status)
{
    std::fprintf(stderr, "skrivo-send: %s\n", text.c_str());
    return status;
}

} // namespace

int StoreSecret(const std::string& name)
{
    TAccountBook book;
    std::string error;
    if (!LoadAccountBook(DefaultAccountsPath(), book, error))
        return Failed(error, kExitUsage);
    const TAccount* account = book.Find(name);
    if (!account)
        return Failed("no account \"" + name + "\" in " + book.Path, kExitUsage);
    if (account->Secret.kind != TSecretSource::Keyring)
        return Failed(book.Path + ": line " + std::to_string(account->Secret.Line) + ": account \"" + name +
                          "\" takes its secret from elsewhere, not from the Secret Service",
                      kExitUsage);

    // Declared before secret and so destroyed after it: the scope covers the secret's whole life.
    TNoDumpScope noDump;
    TSecret secret;
    bool read;
    if (isatty(STDIN_FILENO)) {
        // Echo goes off before the prompt asks for anything.
        TNoEcho noEcho(STDIN_FILENO);
        std::fprintf(stderr, "Secret of account \"%s\" (not shown): ", name.c_str());
        std::fflush(stderr);
        read = ReadSecretLine(STDIN_FILENO, false, secret, error);
    } else {
        read = ReadSecretLine(STDIN_FILENO, false, secret, error);
    }
    if (!read)
        return Failed("standard input: " + error, kExitUsage);
    if (!StoreKeyringSecret(name, secret, error))
        return Failed(error, kExitRefused);
    std::fprintf(stderr, "skrivo-send: the secret of account \"%s\" is in the Secret Service\n", name.c_str());
    return kExitAccepted;
}
