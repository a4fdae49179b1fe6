// A command line cut into words without a shell: blanks separate words;
// '...' keeps everything as it is; "..." keeps everything but a backslash
// before ", \, $ or `; a backslash outside quotes keeps the next character.
// Nothing is expanded.
#pragma once

#include <string>
#include <vector>

// False with `error` for an unfinished quote or escape, or no word at all.
bool SplitCommandWords(const std::string& text, std::vector<std::string>& words, std::string& error);
