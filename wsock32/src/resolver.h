// Host name look-up, for the asynchronous and the blocking entries alike.
#pragma once

#include "hosts_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wsock32 {

struct HostAnswer {
    int error = 0; // 0, or WSAHOST_NOT_FOUND, WSATRY_AGAIN...
    std::string name;
    std::vector<std::uint32_t> addresses; // network order
};

// Where names are looked up: the SKRIVO_HOSTS file when it is set (and then
// that file alone), the system resolver otherwise. Chosen on the calling
// thread, since the environment must not be read from a worker.
class HostSource {
public:
    static HostSource FromEnvironment();

    // A name the hosts file says never answers.
    bool hangs(const std::string& name) const;
    // May block for as long as the system resolver takes.
    HostAnswer resolve(const std::string& name) const;

private:
    bool useFile_ = false;
    std::shared_ptr<const HostsFile> file_; // null when unreadable
};

} // namespace wsock32
