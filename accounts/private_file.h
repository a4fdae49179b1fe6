// Files that hold or point to secrets: each must be a regular file of the
// user's own that nobody else may read or change.
#pragma once

#include <string>

// An open descriptor (close-on-exec) of the file, after the checks; -1 with
// `error` naming the file and what is wrong. `missing` is set when the file
// does not exist.
int OpenPrivateFile(const std::string& path, std::string& error, bool* missing = nullptr);

// The whole text of such a file (up to 1 MiB); false with `error`.
bool ReadPrivateFile(const std::string& path, std::string& text, std::string& error, bool* missing = nullptr);

// "~/x" and "~" under $HOME; anything else as it stands.
std::string ExpandHome(const std::string& path);
