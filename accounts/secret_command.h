// A secret from a program's output, as mail tools' "password command":
// `pass show mail/relay`, `secret-tool lookup ...`, a token helper.
#pragma once

#include "mail/secret.h"

#include <string>
#include <vector>

// Runs argv[0] (searched in PATH when it has no "/") with the rest as its
// arguments; its standard input is /dev/null, so that it cannot eat a
// message piped to us; its standard error is ours, for its own prompts and
// complaints. The secret is the first line it prints; it must exit with
// status 0. False with `error`, which never quotes the command or its output.
bool RunSecretCommand(const std::vector<std::string>& argv, TSecret& secret, std::string& error);
