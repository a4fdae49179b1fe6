// The start mode, read once from the command line before anything else runs.
#pragma once

#include <string>
#include <vector>

enum class StartMode { Standalone, Automation, Register, Unregister };

// A switch is an argument of "-" or "/" and a keyword in any letter case.
// The keywords are tried in the order AUTOMATION, EMBEDDING, REGSERVER,
// UNREGSERVER; the first one present decides. `args` excludes argv[0].
StartMode ParseStartMode(const std::vector<std::string>& args);
