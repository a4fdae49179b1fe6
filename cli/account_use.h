// Which account of the accounts file a send goes through, and what it
// gives the send where the command line is silent.
#pragma once

#include "accounts/account_book.h"
#include "cli/options.h"

#include <string>

// The account named by --account, else the one whose host (and port, when
// --port was given) match --server; nullptr for a plain send. Fills what
// the command line left out (server, port, TLS, sender) from it, and
// checks that a server and a sender are known. False with a usage error.
bool ApplyAccount(Options& options, const TAccountBook& book, const TAccount*& chosen, std::string& error);
