/*
 * Splits INI text into sections in one pass, giving entries to the section opened last. Lines are
 * trimmed before they are judged, so indented comments and keys work. The first faulty line ends
 * the read, and sections found before it stay in the output, so the result must be checked.
 */
#include "accounts/ini_reader.h"

#include <string_view>

namespace {

std::string_view Trimmed(std::string_view s)
{
    // The carriage return counts as blank so that files with CRLF line ends read the same.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool ReadIni(const std::string& text, std::vector<TIniSection>& sections, TIniFault& fault)
{
    sections.clear();
    int number = 0;
    // A byte-order mark that some editors write is no part of the first line.
    for (std::size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = Trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // The test for "]" comes first because a lone "[" has size 1, and size() - 2 would
            // wrap around.
            const std::string_view name = line.back() == ']' ? Trimmed(line.substr(1, line.size() - 2)) : "";
            // The first "]" must also be the last character, which refuses "[a] b]".
            if (line.back() != ']' || line.find(']') != line.size() - 1) {
                fault = {number, "a section line is \"[name]\""};
                return false;
            }
            if (name.empty()) {
                fault = {number, "the section has no name"};
                return false;
            }
            sections.push_back({std::string(name), number, {}});
            continue;
        }
        // Only the first "=" splits, so "secret-command = get --id=7" keeps "get --id=7" whole.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            fault = {number, "neither \"[name]\", \"key = value\" nor a comment"};
            return false;
        }
        const std::string_view key = Trimmed(line.substr(0, equals));
        if (key.empty()) {
            fault = {number, "no key before \"=\""};
            return false;
        }
        if (sections.empty()) {
            fault = {number, "a key before the first \"[name]\""};
            return false;
        }
        sections.back().Entries.push_back({std::string(key), std::string(Trimmed(line.substr(equals + 1))), number});
    }
    return true;
}
