// The account of the user's accounts file whose host and port match the
// server a call names: its TLS, login and sender for the send. No match:
// the plain send the call asked for.
#pragma once

#include "accounts/account.h"

#include <cstdint>
#include <optional>
#include <string>

class SkrivoDialog;

// Reads the accounts file afresh, so that an edit takes effect at the next
// call; `account` is empty when none matches. False with `error`, which
// names the file and line, when the file may not be used.
bool FindAccountFor(const std::string& server, std::int32_t port, std::optional<TAccount>& account,
                    std::string& error);
// Sets the dialog's Tls and Auth from the account, or clears them.
void UseAccount(const std::optional<TAccount>& account, SkrivoDialog& dialog);
// Both, and an empty FROM_Address (and its FROM_Name) from the account.
bool UseAccountFor(const std::string& server, std::int32_t port, SkrivoDialog& dialog, std::string& error);
