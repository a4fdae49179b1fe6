#include "cli/media_type.h"

#include "mail/attachment_info.h"
#include "mail/file_reader.h"
#include "mail/latin1.h"

#include <QByteArray>
#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>

#include <cstring>

namespace {

// RFC 2045's token: printable ASCII but blanks and tspecials.
bool IsToken(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c <= ' ' || c > '~' || std::strchr("()<>@,;:\\\"/[]?=", c))
            return false;
    return true;
}

// Reads a file block by block and tells whether it was ASCII, UTF-8 or
// neither. Only the shape of each sequence is checked: a text that merely
// looks like UTF-8 is UTF-8 for all a reader can tell.
class CharsetScan {
public:
    void Feed(const char* data, std::size_t n)
    {
        for (std::size_t i = 0; i < n && utf8_; ++i) {
            auto b = static_cast<unsigned char>(data[i]);
            if (pending_ > 0) {
                utf8_ = (b & 0xC0) == 0x80;
                --pending_;
                continue;
            }
            if (b < 0x80)
                continue;
            ascii_ = false;
            const std::size_t length = Utf8SequenceLength(b);
            utf8_ = length > 1;
            pending_ = utf8_ ? length - 1 : 0;
        }
    }

    std::string Result() const
    {
        if (ascii_)
            return "us-ascii";
        return utf8_ && pending_ == 0 ? "utf-8" : "iso-8859-1";
    }

private:
    bool ascii_ = true;
    bool utf8_ = true;
    std::size_t pending_ = 0; // continuation bytes still due
};

} // namespace

std::string CharsetOfFile(const std::string& path)
{
    TFileReader file(path);
    CharsetScan scan;
    char block[65536];
    file.ForEachBlock(block, sizeof block, [&](const char* bytes, std::size_t n) {
        scan.Feed(bytes, n);
        return true;
    });
    return scan.Result();
}

std::string MediaTypeOf(const std::string& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QFile::decodeName(QByteArray::fromStdString(path)));
    // An empty file has no type of its own.
    if (!type.isValid() || type.isDefault() || type.name() == QLatin1String("application/x-zerosize"))
        return {};
    std::string name = type.name().toStdString();
    if (name.rfind("text/", 0) == 0) {
        std::string withCharset = name + "; charset=" + CharsetOfFile(path);
        if (withCharset.size() <= kAttachmentContentTypeMax)
            return withCharset;
    }
    // The component cuts a longer type; better the default than a wrong one.
    return name.size() <= kAttachmentContentTypeMax ? name : std::string();
}

bool IsMediaType(const std::string& text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    const std::size_t semicolon = text.find(';');
    if (semicolon != std::string::npos && semicolon < slash)
        return false;
    const std::size_t end = semicolon == std::string::npos ? text.size() : semicolon;
    if (!IsToken(text.substr(0, slash)) || !IsToken(text.substr(slash + 1, end - slash - 1)))
        return false;
    for (std::size_t i = end; i < text.size(); ++i)
        if (text[i] < ' ' || text[i] > '~')
            return false;
    return true;
}
