/*
 * Builds the D-Bus activation file for a program path and puts it in place or takes it away.
 * RegisterServer gets its content from ServiceFileText, which relies on ExecLine to check and
 * quote the path, so an unusable path is refused before anything on disk is touched. The functions
 * share no state and report trouble through their return values: an empty optional, false or an
 * empty string. ServiceFolder and ProgramPath supply the strings the others take.
 */
#include "app/registration.h"

#include "app/class_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Bytes from 0x80 up count as plain because ExecLine has already checked the path with
// CarriedByTheFile; a space, quote or backslash does not, and forces quoting.
bool PlainChar(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == ',' || c == '@' || c == ':' || c >= 0x80;
}

// The bus reads the file only when all of it is valid UTF-8 without a zero
// byte; it refuses noncharacters too, so they are left out as well.
bool CarriedByTheFile(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // A stray continuation byte, 0x80 to 0xBF, gets length 0 and is refused; the size test
        // keeps the inner loop inside the text.
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (length == 0 || c > 0xF4 || i + length > text.size())
            return false;
        // The shift leaves the lead byte's payload bits: for C3 A9 the mask is 0x1F, giving 3, and
        // the next byte makes it 0xE9.
        char32_t cp = c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Indexed by length, this refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. The
        // last test below catches the two final code points of every plane.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
            (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
            return false;
        i += length;
    }
    return true;
}

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened yields an empty string, which never equals a service text, so
    // RegisterServer goes on to write.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::string> ServiceFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return std::nullopt;
        base = fs::path(home) / ".local" / "share";
    }
    return (base / "dbus-1" / "services").string();
}

std::string ServiceFileName()
{
    return std::string(class_record::kBusName) + ".service";
}

std::optional<std::string> ExecLine(const std::string& program)
{
    if (program.empty() || !CarriedByTheFile(program))
        return std::nullopt;
    bool plain = true;
    for (unsigned char c : program)
        plain = plain && PlainChar(c);
    // The bus splits the line as a shell would; inside single quotes only
    // a quote needs care.
    std::string shell;
    if (plain) {
        shell = program;
    } else {
        shell = "'";
        for (char c : program)
            shell += c == '\'' ? std::string("'\\''") : std::string(1, c);
        shell += "'";
    }
    shell += " -Embedding";
    // Then the file's own escapes, read before the splitting.
    std::string value;
    // For /opt/it's the shell form is '/opt/it'\''s' -Embedding, and this pass doubles its
    // backslash: '/opt/it'\\''s' -Embedding.
    for (char c : shell) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string PrintablePath(const std::string& path)
{
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> ServiceFileText(const std::string& program)
{
    std::optional<std::string> exec = ExecLine(program);
    if (!exec)
        return std::nullopt;
    std::string text;
    text += "# " + std::string(class_record::kDescription) + "\n";
    text += "# Class " + std::string(class_record::kClassName) + ", class identifier " +
            class_record::kClassId + "\n";
    text += "[D-BUS Service]\n";
    text += "Name=" + std::string(class_record::kBusName) + "\n";
    text += "Exec=" + *exec + "\n";
    return text;
}

bool RegisterServer(const std::string& folder, const std::string& program)
{
    std::optional<std::string> text = ServiceFileText(program);
    if (!text)
        return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return false;
    const fs::path target = fs::path(folder) / ServiceFileName();
    if (fs::is_regular_file(target, ec) && ReadFile(target) == *text)
        return true;

    // The temporary name does not end in ".service", so the bus ignores it.
    std::string tmp = (fs::path(folder) / (ServiceFileName() + ".XXXXXX")).string();
    // mkstemp fills in the X's in place; being in the target's folder, the file can be renamed
    // without crossing file systems.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    // mkstemp makes the file private to its owner, hence the mode change; the sync comes before
    // the rename so that the new name does not point at unwritten data.
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, *text) && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = std::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

bool UnregisterServer(const std::string& folder)
{
    std::error_code ec;
    fs::remove(fs::path(folder) / ServiceFileName(), ec);
    return !ec;
}

std::string ProgramPath()
{
    std::error_code ec;
    // An empty result on failure is refused by ExecLine.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}
