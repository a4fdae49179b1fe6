// Runs the sends of one skrivo-send call on the Qt event loop.
#pragma once

#include "cli/options.h"
#include "cli/progress.h"
#include "mail/auth_settings.h"

#include <string>
#include <vector>

// `bodyLines` are UTF-8 text; `auth` the login, if any. Needs a
// QCoreApplication; returns the exit status.
int RunSends(const Options& options, const std::vector<std::string>& bodyLines, TAuthSettings auth,
             Progress& progress);
