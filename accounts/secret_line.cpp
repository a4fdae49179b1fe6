#include "accounts/secret_line.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A token for XOAUTH2 runs to a few kilobytes; nothing sane is longer.
constexpr std::size_t kMaxSecret = 64 * 1024;
// What is read of a command's output after its first line, at most.
constexpr std::size_t kMaxDrained = 1 << 20;

} // namespace

bool ReadSecretLine(int fd, bool drain, TSecret& secret, std::string& error)
{
    secret.Clear();
    char block[512];
    bool ended = false;  // a line end has been seen
    bool ok = true;
    std::size_t total = 0;
    while (total <= kMaxDrained) {
        // Without draining, one byte at a time: what follows the line stays
        // for its reader.
        const ssize_t n = read(fd, block, drain ? sizeof block : 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
        if (!ended) {
            const std::string_view got(block, static_cast<std::size_t>(n));
            const std::size_t lf = got.find('\n');
            secret.Append(got.substr(0, lf));
            ended = lf != std::string_view::npos;
            if (secret.Size() > kMaxSecret) {
                error = "longer than " + std::to_string(kMaxSecret) + " bytes";
                ok = false;
                break;
            }
        }
        if (ended && !drain)
            break;
    }
    WipeBytes(block, sizeof block);
    if (ok && !secret.Empty() && secret.View().back() == '\r')
        secret.Truncate(secret.Size() - 1);
    if (ok && secret.Empty()) {
        error = "no secret (an empty first line)";
        ok = false;
    }
    if (!ok)
        secret.Clear();
    return ok;
}
