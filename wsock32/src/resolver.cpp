/*
 * Answers a host name with IPv4 addresses or a Windows Sockets error. FromEnvironment settles the
 * source, and a HostSource is then cheap to copy, as copies share the one parsed file. resolve
 * tries the name as a dotted address first, then goes to either the hosts file or getaddrinfo,
 * never from one to the other. An answer is usable only while its error is 0.
 */
#include "resolver.h"

#include "entries.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace wsock32 {

namespace {

int FromGai(int code)
{
    switch (code) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    default: return WSANO_RECOVERY;
    }
}

HostAnswer SystemResolve(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo may list an address once for each type.
    hints.ai_socktype = ::SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    HostAnswer answer;
    if (int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &list); code != 0) {
        answer.error = FromGai(code);
        return answer;
    }
    // getaddrinfo puts the canonical name on the first result only.
    answer.name = list->ai_canonname ? list->ai_canonname : name;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        const auto s = reinterpret_cast<const ::sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        if (std::find(answer.addresses.begin(), answer.addresses.end(), s) == answer.addresses.end())
            answer.addresses.push_back(s);
    }
    ::freeaddrinfo(list);
    if (answer.addresses.empty())
        answer.error = WSANO_DATA;
    return answer;
}

} // namespace

HostSource HostSource::FromEnvironment()
{
    HostSource source;
    const char* path = std::getenv("SKRIVO_HOSTS");
    // An empty value counts as unset. useFile_ is set before the read, so a file that fails to
    // open still keeps the system resolver out.
    if (path && *path) {
        source.useFile_ = true;
        if (auto file = HostsFile::Read(path))
            source.file_ = std::make_shared<const HostsFile>(std::move(*file));
    }
    return source;
}

bool HostSource::hangs(const std::string& name) const
{
    return useFile_ && file_ && file_->hangs(name);
}

HostAnswer HostSource::resolve(const std::string& name) const
{
    HostAnswer answer;
    ::in_addr numeric{};
    // A numeric name is answered even when the hosts file is unreadable or does not list it.
    if (inet_pton(AF_INET, name.c_str(), &numeric) == 1) {
        answer.name = name;
        answer.addresses.push_back(numeric.s_addr);
        return answer;
    }
    if (!useFile_)
        return SystemResolve(name);
    // An unreadable file answers nothing rather than letting the system
    // resolver reach outside.
    if (!file_) {
        answer.error = WSANO_RECOVERY;
        return answer;
    }
    const HostsFile::Entry* entry = file_->find(name);
    if (!entry) {
        answer.error = WSAHOST_NOT_FOUND;
        return answer;
    }
    answer.name = entry->canonical;
    answer.addresses = entry->addresses;
    return answer;
}

} // namespace wsock32
