/*
 * Cuts a command line into arguments in one pass over its characters, with quotes and backslashes
 * handled where they stand. Pieces that touch join into one word, so a"b c"'d' becomes the single
 * argument ab cd.
 */
#include "accounts/command_words.h"

bool SplitCommandWords(const std::string& text, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    std::string word;
    // Kept apart from `word` being empty, so that '' or "" still gives an empty argument.
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i == text.size()) {
                error = "a backslash ends the command";
                return false;
            }
            word += text[i];
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string::npos) {
                error = "a ' is not closed";
                return false;
            }
            word.append(text, i + 1, close - i - 1);
            // Left on the closing quote; the loop's own step then moves past it.
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == text.size()) {
                    error = "a \" is not closed";
                    return false;
                }
                if (text[i] == '"')
                    break;
                // Before other characters the backslash stays: "\$x" gives $x, but "\n" gives both
                // characters.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' || text[i + 1] == '`'))
                    ++i;
                word += text[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    if (words.empty()) {
        error = "no command";
        return false;
    }
    return true;
}
