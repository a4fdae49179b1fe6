#include "app/account_settings.h"

#include "accounts/account_book.h"
#include "accounts/secret_source.h"
#include "progress/Skdialog.h"

bool UseAccountFor(const std::string& server, std::int32_t port, SkrivoDialog& dialog, std::string& error)
{
    dialog.Tls = {};
    dialog.Auth = {};
    TAccountBook book;
    if (!LoadAccountBook(DefaultAccountsPath(), book, error))
        return false;
    if (port < 1 || port > 65535)
        return true;
    const TAccount* account = book.FindByServer(server, static_cast<std::uint16_t>(port));
    if (!account)
        return true;
    dialog.Tls = account->Tls;
    dialog.Auth = AuthSettingsOf(*account);
    if (dialog.FROM_Address.empty()) {
        dialog.FROM_Address = account->FromAddress;
        if (dialog.FROM_Name.empty())
            dialog.FROM_Name = account->FromName;
    }
    return true;
}
