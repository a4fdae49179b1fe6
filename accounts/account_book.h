// The user's accounts, read from one INI file:
//   $XDG_CONFIG_HOME/skrivo/accounts.conf   (XDG_CONFIG_HOME defaults to ~/.config)
// The file must be the user's own and private (mode 0600): it says which
// commands run to fetch secrets.
#pragma once

#include "accounts/account.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TAccountBook {
    std::string Path;
    std::vector<TAccount> Accounts;

    const TAccount* Find(std::string_view name) const;
    // The first account for this host (any letter case) and, when given,
    // this port.
    const TAccount* FindByServer(std::string_view host, std::optional<std::uint16_t> port) const;
};

std::string DefaultAccountsPath();

// A file that does not exist is a book without accounts. False with `error`
// naming the file, and the line for a fault in one.
bool LoadAccountBook(const std::string& path, TAccountBook& book, std::string& error);
// Parses text read from `path` (the name only goes into error texts).
bool ParseAccountBook(const std::string& path, const std::string& text, TAccountBook& book, std::string& error);
