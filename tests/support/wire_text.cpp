/*
 * Takes SMTP DATA text apart for the tests: one function splits it at CR LF, the other undoes
 * dot-stuffing.
 */
#include "wire_text.h"

std::vector<std::string> WireLines(const std::string& wire)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < wire.size()) {
        const std::size_t end = wire.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(wire.substr(start));
            break;
        }
        lines.push_back(wire.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string Unstuff(const std::string& wire)
{
    std::string out;
    out.reserve(wire.size());
    bool lineStart = true;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        // Only the first dot goes: "..a" at a line start becomes ".a", since lineStart is already
        // false at the second.
        if (lineStart && wire[i] == '.') {
            lineStart = false;
            continue;
        }
        // A bare LF starts no new line; CR must come right before it.
        lineStart = wire[i] == '\n' && i > 0 && wire[i - 1] == '\r';
        out += wire[i];
    }
    return out;
}
