/*
 * Loads a text from a file or standard input, splits text into lines, and tests paths before use.
 * Reading and testing share OpenForReading, so both refuse directories with the same message.
 * SplitLines and LineOfOffset both take CR LF, a lone CR or a lone LF as one line end; change them
 * together, or line numbers drift from the lines.
 */
#include "cli/input_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string SystemError(const std::string& path, int err)
{
    return path + ": " + std::strerror(err);
}

// A descriptor that is closed with the object unless it was borrowed.
struct Fd {
    // Standard input is the borrowed case and stays open after ReadBody.
    int fd;
    bool owned;
    ~Fd()
    {
        if (owned)
            ::close(fd);
    }
};

// Opens for reading; refuses directories, which open but cannot be read.
int OpenForReading(const std::string& path, int flags, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        error = SystemError(path, errno);
        return -1;
    }
    // fstat asks about the file that was really opened, whatever the path names by now.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = SystemError(path, EISDIR);
        return -1;
    }
    return fd;
}

} // namespace

bool ReadBody(const std::string& path, std::string& text, std::string& error, std::size_t limit)
{
    text.clear();
    std::string shown = path == "-" ? std::string("standard input") : path;
    bool standardInput = path == "-";
    int raw = standardInput ? STDIN_FILENO : OpenForReading(path, 0, error);
    if (raw < 0)
        return false;
    Fd fd{raw, !standardInput};
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = SystemError(shown, errno);
            return false;
        }
        // The test precedes the append, so text never grows past limit; exactly limit bytes still
        // pass. The shift turns bytes into whole MiB: 10485760 shows as 10.
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            error = shown + ": longer than " + std::to_string(limit >> 20) +
                    " MiB, the limit for the body; send it with --attach";
            text.clear();
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Only a last line without a line end is left to add: "a\n" gives one line, "a\n\n" gives two,
    // the second empty.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

int LineOfOffset(std::string_view text, std::size_t offset)
{
    int line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    return line;
}

bool CheckReadable(const std::string& path, std::string& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = SystemError(path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = SystemError(path, EISDIR);
        return false;
    }
    // Refusing a FIFO or device here means it is not opened at all.
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // Non-blocking all the same: the path may have been replaced since.
    int fd = OpenForReading(path, O_NONBLOCK, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string BaseName(const std::string& path)
{
    // A path ending in a slash gives an empty name.
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
