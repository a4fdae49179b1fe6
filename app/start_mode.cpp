/*
 * Picks the start mode by comparing each argument with a keyword table, falling back to Standalone
 * when none matches.
 */
#include "app/start_mode.h"

#include <cctype>
#include <string_view>

namespace {

struct Keyword {
    std::string_view word;
    StartMode mode;
};

constexpr Keyword kKeywords[] = {
    {"AUTOMATION", StartMode::Automation},
    {"EMBEDDING", StartMode::Automation},
    {"REGSERVER", StartMode::Register},
    {"UNREGSERVER", StartMode::Unregister},
};

bool IsSwitch(const std::string& arg, std::string_view word)
{
    // The length test also guards arg[0] against an empty argument; --embedding fails it by one
    // character.
    if (arg.size() != word.size() + 1 || (arg[0] != '-' && arg[0] != '/'))
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(arg[i + 1])) != word[i])
            return false;
    return true;
}

} // namespace

StartMode ParseStartMode(const std::vector<std::string>& args)
{
    // Keywords form the outer loop, so -RegServer -Embedding gives Automation.
    for (const Keyword& k : kKeywords)
        for (const std::string& arg : args)
            if (IsSwitch(arg, k.word))
                return k.mode;
    return StartMode::Standalone;
}
