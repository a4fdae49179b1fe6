/*
 * Gives the local host's name to the caller whole or not at all, checking start-up first, then the
 * arguments, then the size.
 */
#include "entries.h"
#include "errors.h"
#include "startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wsock32 {

int GetHostName(char* name, int namelen)
{
    if (!Started())
        return Fail(WSANOTINITIALISED);
    if (!name || namelen <= 0)
        return Fail(WSAEFAULT);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return Fail(FromErrno(errno));
    const std::size_t length = std::strlen(host);
    // The terminator counts: a nine-character name needs a namelen of at least 10.
    if (length + 1 > static_cast<std::size_t>(namelen))
        return Fail(WSAEFAULT);
    std::memcpy(name, host, length + 1);
    // The caller reads the last error whatever the result.
    SetError(0);
    return 0;
}

} // namespace wsock32
