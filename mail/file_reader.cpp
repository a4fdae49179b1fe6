/*
 * Reads files through one owned descriptor, -1 when none is open. Read and Size share its
 * position. The path helpers at the end only call stat.
 */
#include "mail/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

TFileReader::~TFileReader()
{
    if (fd_ >= 0)
        close(fd_);
}

bool TFileReader::Open(const std::string& path)
{
    if (fd_ >= 0)
        close(fd_);
    bad_ = false;
    do
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

std::size_t TFileReader::Read(char* buffer, std::size_t count)
{
    if (fd_ < 0)
        return 0;
    std::size_t got = 0;
    // A pipe may return less than asked, so a short read does not yet mean the end.
    while (got < count) {
        const ssize_t n = read(fd_, buffer + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            bad_ = true;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::int64_t TFileReader::Size()
{
    if (fd_ < 0)
        return -1;
    const off_t here = lseek(fd_, 0, SEEK_CUR);
    const off_t end = here < 0 ? -1 : lseek(fd_, 0, SEEK_END);
    // Seeks back so that the next Read goes on from here; at 100 of 250 bytes, 150 remain.
    if (end < 0 || lseek(fd_, here, SEEK_SET) < 0)
        return -1;
    return end - here;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint64_t RegularFileSize(const std::string& path)
{
    struct stat st {};
    // A directory has an st_size too, hence the type check.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}
