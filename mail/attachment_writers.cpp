// The four attachment writers: one file becomes one MIME part. A writer
// returns false when its file cannot be opened or read; a stop of the send
// is not a failure.
#include "mail/Inetmail.h"
#include "mail/encoding_steps.h"
#include "mail/writer_support.h"

#include <filesystem>
#include <fstream>

using mailwriter::Quoted;
using mailwriter::ReportCount;
using mailwriter::SendHeaderLine;

namespace {

constexpr std::size_t kBase64Block = 2280; // 40 lines of 57 bytes
constexpr std::size_t kBase64LineBytes = 57;
constexpr std::size_t kBase64LineChars = 76;
constexpr std::size_t kQpBlock = 2048;
constexpr std::size_t kUUBlock = 1800; // 40 lines of 45 bytes
constexpr std::size_t kTextBlock = 4096;
constexpr int kTextEnd = 26;

// The text after the last separator: ":" and "\" of Windows paths, which
// applications still hand over, and "/" of the paths of this system.
std::string FileNamePart(const std::string& path)
{
    const std::size_t sep = path.find_last_of(":\\/");
    const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
    return path.substr(start, kAttachmentNameMax);
}

std::string NameOrFileName(const std::string& name, const std::string& path)
{
    return name.empty() ? FileNamePart(path) : name;
}

// "report.txt" -> "report.uue", "notes" -> "notes.uue".
std::string UUName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".uue";
}

// A directory opens on this system but cannot be read; it counts as a file
// that cannot be opened, so no line of its part goes out.
bool OpenAttachment(const std::string& path, std::ifstream& file)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return false;
    file.open(path, std::ios::binary);
    return file.is_open();
}

// Reads up to `count` bytes; returns how many arrived. Through the stream,
// so that a read error sets badbit instead of escaping as an exception.
std::size_t ReadSome(std::ifstream& file, char* buffer, std::size_t count)
{
    file.read(buffer, static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(file.gcount());
}

std::string ContentTypeLine(const TAttachmentInfo& part)
{
    return "Content-Type: " + part.ContentType + "; name=" + Quoted(NameOrFileName(part.Name, part.Path));
}

std::string DispositionLine(const TAttachmentInfo& part)
{
    return "Content-Disposition: " + part.Disposition + "; filename=" + Quoted(FileNamePart(part.Path));
}

} // namespace

void Skrivo::WritePartHeader(const std::string& contentType, const std::string& transferEncoding,
                             const std::string& disposition, const std::string& description)
{
    SendBoundaryLine("--" + Boundary);
    SendHeaderLine(*this, contentType);
    if (!transferEncoding.empty())
        SendHeaderLine(*this, transferEncoding);
    SendHeaderLine(*this, disposition);
    if (!description.empty())
        SendHeaderLine(*this, "Content-Description: " + description);
    SendLine("");
}

bool Skrivo::WriteBase64Part(const TAttachmentInfo& part)
{
    const std::string& path = part.Path;
    DoMailInfo(skAttachmentName, path);
    std::ifstream file;
    if (!OpenAttachment(path, file))
        return false;
    WritePartHeader(ContentTypeLine(part), "Content-Transfer-Encoding: base64", DispositionLine(part),
                    part.Description);

    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (end < 0 || !file)
        return false;
    const auto size = static_cast<std::uint64_t>(end);
    ReportCount(*this, skAttachmentSize, size);

    unsigned char in[kBase64Block];
    char* bytes = reinterpret_cast<char*>(in);
    std::string line;
    line.reserve(kBase64LineChars);
    mailwriter::TCountText doneText;
    std::uint64_t done = 0;

    // A whole line is encoded straight into its text, CR LF already behind it.
    std::string full(kBase64LineChars + 2, '\0');
    full[kBase64LineChars] = '\r';
    full[kBase64LineChars + 1] = '\n';
    for (std::uint64_t blocks = size / kBase64Block; blocks > 0; --blocks) {
        if (Stopped())
            return true;
        if (ReadSome(file, bytes, kBase64Block) != kBase64Block)
            return false;
        for (std::size_t l = 0; l < kBase64Block / kBase64LineBytes; ++l) {
            if (Stopped())
                return true;
            mailenc::Base64Groups(in + l * kBase64LineBytes, kBase64LineBytes / 3, full.data());
            SendEndedLine(full);
            done += kBase64LineBytes;
            ReportCount(*this, skAttachmentBytes, done, doneText);
        }
    }

    // The rest is shorter than a block; it is read at once and a short read
    // fails at the first group it leaves incomplete.
    const auto rest = static_cast<std::size_t>(size % kBase64Block);
    const std::size_t got = ReadSome(file, bytes, rest);
    line.clear();
    std::size_t pos = 0;
    for (std::size_t groups = rest / 3; groups > 0; --groups, pos += 3) {
        if (Stopped())
            return true;
        if (pos + 3 > got)
            return false;
        char quad[4];
        mailenc::Base64Groups(in + pos, 1, quad);
        line.append(quad, 4);
        if (line.size() == kBase64LineChars) {
            SendLine(line);
            done += kBase64LineBytes;
            ReportCount(*this, skAttachmentBytes, done, doneText);
            line.clear();
        }
    }
    if (const std::size_t tail = rest % 3; tail != 0) {
        if (got < rest)
            return false;
        char quad[4];
        mailenc::Base64Tail(in + pos, tail, quad);
        line.append(quad, 4);
    }
    if (!line.empty())
        SendLine(line);
    ReportCount(*this, skAttachmentBytes, size);
    return true;
}

bool Skrivo::WriteQuotedPrintablePart(const TAttachmentInfo& part)
{
    const std::string& path = part.Path;
    DoMailInfo(skAttachmentName, path);
    std::ifstream file;
    if (!OpenAttachment(path, file))
        return false;
    WritePartHeader(ContentTypeLine(part), "Content-Transfer-Encoding: Quoted-Printable", DispositionLine(part),
                    part.Description);
    QPLineLength = 0;
    char block[kQpBlock];
    for (;;) {
        if (Stopped())
            return true;
        const std::size_t n = ReadSome(file, block, kQpBlock);
        if (file.bad())
            return false;
        if (n > 0)
            EncodeQuotedPrintable(block, static_cast<std::int32_t>(n));
        if (n < kQpBlock)
            break;
    }
    SendLine("");
    return true;
}

bool Skrivo::WriteTextPart(const TAttachmentInfo& part)
{
    if (Stopped())
        return true;
    const std::string& path = part.Path;
    DoMailInfo(skAttachmentName, path);
    std::ifstream file;
    if (!OpenAttachment(path, file))
        return false;
    WritePartHeader(ContentTypeLine(part), "", DispositionLine(part), part.Description);

    // CR LF, a lone CR and a lone LF each end a line; a line longer than the
    // line cut goes out in pieces, so no text is lost. A last line without
    // a line end goes out without one; the part then ends with the line end
    // that belongs to the next boundary line, so the text comes back as it
    // was.
    char block[kTextBlock];
    std::size_t have = 0;
    std::size_t at = 0;
    std::string line;
    line.reserve(kLineCut);
    bool lineOpen = false; // bytes read since the last line end
    bool afterCR = false;  // an LF right now belongs to that CR
    auto sendPiece = [&]() {
        if (Stopped())
            return false;
        SendLine(line);
        line.clear();
        return true;
    };
    for (;;) {
        if (at == have) {
            have = ReadSome(file, block, kTextBlock);
            at = 0;
            if (file.bad())
                return false;
        }
        const int c = at < have ? static_cast<unsigned char>(block[at++]) : -1;
        if (c < 0 || c == kTextEnd) {
            if (lineOpen)
                SendString(line);
            SendLine("");
            return true;
        }
        if (afterCR) {
            afterCR = false;
            if (c == '\n')
                continue;
        }
        if (c == '\r' || c == '\n') {
            afterCR = c == '\r';
            lineOpen = false;
            if (!sendPiece())
                return true;
            continue;
        }
        // A piece that begins with "." gets a second one on the wire.
        const std::size_t cut = !line.empty() && line[0] == '.' ? kLineCut - 1 : kLineCut;
        if (line.size() == cut && !sendPiece())
            return true;
        line += static_cast<char>(c);
        lineOpen = true;
    }
}

// The record's ContentType is not used: the part is always
// application/octet-stream.
bool Skrivo::WriteUUEncodedPart(const TAttachmentInfo& part)
{
    const std::string& path = part.Path;
    DoMailInfo(skAttachmentName, path);
    std::ifstream file;
    if (!OpenAttachment(path, file))
        return false;
    const std::string shownName = NameOrFileName(part.Name, path);
    const std::string uuname = UUName(shownName);
    WritePartHeader("Content-Type: application/octet-stream; name=" + Quoted(uuname), "",
                    "Content-Disposition: " + part.Disposition + "; filename=" + Quoted(uuname), part.Description);
    SendLine(std::string(61, '='));
    // A data line, not a header line: never folded.
    SendLine(mailwriter::BlankLineBreaks("begin 666 " + shownName));
    char block[kUUBlock];
    for (;;) {
        const std::size_t n = ReadSome(file, block, kUUBlock);
        if (file.bad())
            return false;
        if (n > 0)
            UUEncodeBlock(block, static_cast<std::int32_t>(n));
        if (n < kUUBlock)
            break;
    }
    SendLine("");
    SendLine("end");
    return true;
}
