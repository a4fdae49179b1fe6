/*
 * Reads EHLO reply lines into a TCapabilities. TakeLine cuts off the reply code, splits the rest
 * into a keyword and parameters, and hands the parameters to the table row with that keyword.
 * Keywords and mechanism names are put in upper case first, so matching ignores case.
 */
#include "mail/capabilities.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// The blank-separated words of a line, blanks as the C locale has them.
// (No string stream: its first use builds the C++ library's whole locale.)
std::vector<std::string> Words(std::string_view line)
{
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    std::vector<std::string> words;
    for (std::size_t at = line.find_first_not_of(kBlanks); at != std::string_view::npos;) {
        // The last word has no blank after it; clamping npos to the size lets the next search
        // start at the end and finish the loop.
        const std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = line.find_first_not_of(kBlanks, end);
    }
    return words;
}

std::string Upper(std::string text)
{
    // toupper is undefined for negative values other than EOF, hence the unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The limit of "SIZE <digits>"; 0 when none is given or it makes no sense.
std::uint64_t SizeLimit(const std::vector<std::string>& params)
{
    if (params.empty() || params[0].empty())
        return 0;
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    std::uint64_t n = 0;
    for (char c : params[0]) {
        if (c < '0' || c > '9')
            return 0;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n never wraps: at n = 1844674407370955161 a further 5 still
        // fits 64 bits, a 6 gives 0.
        if (n > (kMax - d) / 10)
            return 0;
        n = n * 10 + d;
    }
    return n;
}

using TRowAction = void (*)(TCapabilities&, const std::vector<std::string>&);

struct TCapabilityRow {
    const char* keyword;
    TRowAction take;
};

void TakeAuth(TCapabilities& c, const std::vector<std::string>& params)
{
    c.Auth = true;
    // HasMechanism looks at the list as it grows, so a name repeated on this or a later AUTH line
    // is stored once. Entries must go in as upper case, because only the name asked for is
    // converted there.
    for (const std::string& p : params)
        if (!c.HasMechanism(Upper(p)))
            c.AuthMechanisms.push_back(Upper(p));
}

// The extensions the client looks at; any other line is passed over.
constexpr TCapabilityRow kRows[] = {
    {"STARTTLS", [](TCapabilities& c, const std::vector<std::string>&) { c.StartTls = true; }},
    {"AUTH", TakeAuth},
    {"PIPELINING", [](TCapabilities& c, const std::vector<std::string>&) { c.Pipelining = true; }},
    {"SIZE",
     [](TCapabilities& c, const std::vector<std::string>& p) {
         c.Size = true;
         c.SizeLimit = SizeLimit(p);
     }},
    {"8BITMIME", [](TCapabilities& c, const std::vector<std::string>&) { c.EightBitMime = true; }},
    {"SMTPUTF8", [](TCapabilities& c, const std::vector<std::string>&) { c.SmtpUtf8 = true; }},
};

} // namespace

void TCapabilities::TakeLine(const std::string& line, bool first)
{
    Known = true;
    // Three digits and a separator take four characters, so a shorter line offers nothing, yet
    // Known is set already.
    if (first || line.size() <= 4)
        return;
    std::vector<std::string> words = Words(std::string_view(line).substr(4));
    std::string keyword = words.empty() ? std::string() : Upper(words.front());
    std::vector<std::string> params;
    // Old servers write "AUTH=LOGIN PLAIN".
    if (auto eq = keyword.find('='); eq != std::string::npos) {
        // "AUTH=LOGIN PLAIN" gives the keyword AUTH and the parameters LOGIN, PLAIN. The parameter
        // is copied before the erase cuts it off, and a bare "AUTH=" adds no empty one.
        if (eq + 1 < keyword.size())
            params.push_back(keyword.substr(eq + 1));
        keyword.erase(eq);
    }
    for (std::size_t i = 1; i < words.size(); ++i)
        params.push_back(std::move(words[i]));
    for (const TCapabilityRow& row : kRows)
        if (keyword == row.keyword) {
            row.take(*this, params);
            return;
        }
}

bool TCapabilities::HasMechanism(const std::string& mechanism) const
{
    return std::find(AuthMechanisms.begin(), AuthMechanisms.end(), Upper(mechanism)) != AuthMechanisms.end();
}
