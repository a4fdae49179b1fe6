// skrivo-send --store-secret ACCOUNT: reads a secret from the terminal
// (without echo) or from standard input and keeps it in the desktop's Secret
// Service for the account. Returns the exit status.
#pragma once

#include <string>

int StoreSecret(const std::string& account);
