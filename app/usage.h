// What `skrivo --help` and `skrivo --version` print. Either switch is
// answered before anything else runs: nothing is registered, no window
// opens.
#pragma once

#include <string>
#include <vector>

enum class InfoSwitch { None, Help, Version };

// "--help" or "-h", "--version", as the first of them in `args` (argv
// without argv[0]).
InfoSwitch ParseInfoSwitch(const std::vector<std::string>& args);

std::string UsageText();
std::string VersionText();
