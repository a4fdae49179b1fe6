/*
 * Turns hosts text into two look-up tables, one of names with their addresses and one of names
 * that hang. Read loads a file and passes its text to Parse, which works line by line and skips
 * what it cannot use. Names are lower-cased both when stored and when asked for, so both sides
 * must go on using the same Lower.
 */
#include "hosts_file.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace wsock32 {

namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    // tolower is undefined for negative values other than EOF, so each byte must go in as unsigned
    // char.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::optional<HostsFile> HostsFile::Read(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

HostsFile HostsFile::Parse(std::string_view text)
{
    HostsFile file;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first))
            continue;
        std::vector<std::string> names;
        for (std::string name; words >> name;)
            names.push_back(name);
        if (Lower(first) == "hang") {
            for (const auto& name : names)
                file.hanging_.insert(Lower(name));
            continue;
        }
        in_addr address{};
        if (names.empty() || inet_pton(AF_INET, first.c_str(), &address) != 1)
            continue;
        for (const auto& name : names) {
            Entry& e = file.entries_[Lower(name)];
            if (e.canonical.empty())
                e.canonical = names.front();
            e.addresses.push_back(address.s_addr);
        }
    }
    return file;
}

const HostsFile::Entry* HostsFile::find(std::string_view name) const
{
    auto it = entries_.find(Lower(name));
    return it == entries_.end() ? nullptr : &it->second;
}

bool HostsFile::hangs(std::string_view name) const { return hanging_.contains(Lower(name)); }

} // namespace wsock32
