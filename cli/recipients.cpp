#include "cli/recipients.h"

#include "cli/text_class.h"
#include "mail/Inetmail.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// A name as typed: a quoted string loses its quotes and escapes (RFC 5322
// §3.2.4), anything else stays as it is.
std::string Unquoted(const std::string& name)
{
    if (name.size() < 2 || name.front() != '"' || name.back() != '"')
        return name;
    std::string out;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size())
            ++i;
        out += name[i];
    }
    return out;
}

// Where `c` first stands outside double quotes.
std::size_t FindUnquoted(const std::string& text, char c)
{
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (quoted && text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == c && !quoted)
            return i;
    }
    return std::string::npos;
}

// What the component sends and, beyond that, local@domain with no blank:
// a piece of a name cut off at a comma is no address.
bool IsRecipientAddress(const std::string& address)
{
    const std::size_t at = address.rfind('@');
    // Beyond ASCII an address needs SMTPUTF8, which is not asked for.
    return IsAscii(address) && Skrivo::IsSendableAddress(address) && at != std::string::npos && at > 0 &&
           at + 1 < address.size() && address.find_first_of(" \t") == std::string::npos;
}

} // namespace

std::vector<std::string> SplitEntries(const std::string& value)
{
    std::vector<std::string> pieces;
    std::string piece;
    bool quoted = false;
    bool angle = false;
    auto flush = [&] {
        if (std::string t = Trimmed(piece); !t.empty())
            pieces.push_back(t);
        piece.clear();
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\' && i + 1 < value.size()) {
            piece += c;
            piece += value[++i];
            continue;
        }
        // The component's "ADDR|Name": the name is the rest of the value.
        if (c == '|' && !quoted && !angle) {
            piece += value.substr(i);
            break;
        }
        if (c == '"' && !angle)
            quoted = !quoted;
        else if (c == '<' && !quoted)
            angle = true;
        else if (c == '>' && !quoted)
            angle = false;
        else if (c == ',' && !quoted && !angle) {
            flush();
            continue;
        }
        piece += c;
    }
    flush();
    return pieces;
}

bool ListEntry(const std::string& piece, std::string& entry)
{
    // The component's own form, its name as typed.
    if (auto bar = FindUnquoted(piece, '|'); bar != std::string::npos) {
        const std::string address = Trimmed(piece.substr(0, bar));
        entry = address + piece.substr(bar);
        return IsRecipientAddress(address);
    }
    if (!piece.empty() && piece.back() == '>') {
        // The "<" that opens the address is the last one outside quotes.
        std::size_t open = std::string::npos;
        bool quoted = false;
        for (std::size_t i = 0; i + 1 < piece.size(); ++i) {
            if (quoted && piece[i] == '\\')
                ++i;
            else if (piece[i] == '"')
                quoted = !quoted;
            else if (piece[i] == '<' && !quoted)
                open = i;
        }
        if (open == std::string::npos || HasControl(piece))
            return false;
        const std::string address = piece.substr(open + 1, piece.size() - open - 2);
        const std::string name = Unquoted(Trimmed(piece.substr(0, open)));
        // "<ADDR>" alone is no form of ours: it would read as an address
        // in brackets.
        entry = address + "|" + name;
        return !name.empty() && IsRecipientAddress(address);
    }
    entry = piece;
    return IsRecipientAddress(piece);
}
