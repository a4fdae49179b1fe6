/*
 * Looks up the account for a server and port and puts its TLS, login and sender into the dialog,
 * or resets TLS and login when there is none.
 */
#include "app/account_settings.h"

#include "accounts/account_book.h"
#include "accounts/secret_source.h"
#include "progress/Skdialog.h"

bool FindAccountFor(const std::string& server, std::int32_t port, std::optional<TAccount>& account,
                    std::string& error)
{
    account.reset();
    TAccountBook book;
    if (!LoadAccountBook(DefaultAccountsPath(), book, error))
        return false;
    // Such a port matches no account; without this check the cast below would turn 65561 into 25.
    if (port < 1 || port > 65535)
        return true;
    if (const TAccount* found = book.FindByServer(server, static_cast<std::uint16_t>(port)))
        account = *found;
    return true;
}

void UseAccount(const std::optional<TAccount>& account, SkrivoDialog& dialog)
{
    dialog.Tls = account ? account->Tls : TTlsSettings{};
    dialog.Auth = account ? AuthSettingsOf(*account) : TAuthSettings{};
}

bool UseAccountFor(const std::string& server, std::int32_t port, SkrivoDialog& dialog, std::string& error)
{
    std::optional<TAccount> account;
    if (!FindAccountFor(server, port, account, error)) {
        // After a failed lookup the dialog must not keep the TLS and login of an earlier call.
        UseAccount(std::nullopt, dialog);
        return false;
    }
    UseAccount(account, dialog);
    if (account)
        TakeSender(*account, dialog.FROM_Address, dialog.FROM_Name);
    return true;
}
