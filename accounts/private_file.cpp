/*
 * Opens and reads files that must belong to the user alone. OpenPrivateFile opens first and then
 * judges the open descriptor by type, owner and mode; ReadPrivateFile builds on it and reads to
 * the end in blocks, with a size limit. A descriptor that fails a check is closed before the error
 * returns.
 */
#include "accounts/private_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any accounts file.
constexpr off_t kMaxSize = 1 << 20;

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// `text` is built before the call, so an errno used in it is read before close can change it.
int Refused(int fd, std::string& error, const std::string& text)
{
    close(fd);
    error = text;
    return -1;
}

} // namespace

std::string ExpandHome(const std::string& path)
{
    const char* home = std::getenv("HOME");
    // "~bob/x" stays as it is, since only $HOME is looked up here.
    if (!home || !*home || path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/'))
        return path;
    return home + path.substr(1);
}

int OpenPrivateFile(const std::string& path, std::string& error, bool* missing)
{
    if (missing)
        *missing = false;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, before the check for a
    // regular file can refuse it. O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (missing && errno == ENOENT)
            *missing = true;
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    // The checks look at what was opened, so that swapping the name between
    // check and read changes nothing.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return Refused(fd, error, path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return Refused(fd, error, path + ": not a regular file");
    if (st.st_uid != geteuid())
        return Refused(fd, error,
                       path + ": belongs to another user (uid " + std::to_string(st.st_uid) + "); it must be your own");
    // One bit for group or others is enough to refuse the file: 0640 & 077 is 040, while 0600 and
    // 0400 give 0.
    if ((st.st_mode & 077) != 0)
        return Refused(fd, error,
                       path + ": others may read or change it (mode " + Octal(st.st_mode) +
                           "); make it private: chmod 600 " + path);
    return fd;
}

bool ReadPrivateFile(const std::string& path, std::string& text, std::string& error, bool* missing)
{
    text.clear();
    const int fd = OpenPrivateFile(path, error, missing);
    if (fd < 0)
        return false;
    char block[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
        // Tested after each block, so a file that grows while being read is stopped too; exactly
        // 1048576 bytes still pass.
        if (text.size() > static_cast<std::size_t>(kMaxSize)) {
            error = path + ": larger than " + std::to_string(kMaxSize) + " bytes";
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}
