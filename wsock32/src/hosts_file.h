// The resolver's stand-in for tests: a hosts file named by SKRIVO_HOSTS.
//
//   # comment
//   127.0.0.1  mail.test  smtp.test     an address and its names
//   hang       slow.test                names that never answer
//
// Names match without regard to case; a name on several lines gets every
// address, in file order; the first name of its first line is its
// canonical name.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wsock32 {

class HostsFile {
public:
    struct Entry {
        std::string canonical;
        std::vector<std::uint32_t> addresses; // network order
    };

    static std::optional<HostsFile> Read(const std::string& path);
    static HostsFile Parse(std::string_view text);

    const Entry* find(std::string_view name) const;
    bool hangs(std::string_view name) const;

private:
    std::unordered_map<std::string, Entry> entries_; // by lower-case name
    std::set<std::string> hanging_;
};

} // namespace wsock32
