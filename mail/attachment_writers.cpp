// The four attachment writers: one file becomes one MIME part. A writer
// returns false when its file cannot be opened or read; a stop for Aborted
// is not a failure.
#include "mail/charset.h"
#include "mail/encoding_steps.h"
#include "mail/file_name.h"
#include "mail/file_reader.h"
#include "mail/line_limit.h"
#include "mail/message_writer.h"
#include "mail/writer_support.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

using mailwriter::Quoted;
using mailwriter::ReportCount;
using mailwriter::SendHeaderLine;

namespace {

constexpr std::size_t kBase64Block = 2280; // 40 lines of 57 bytes
constexpr std::size_t kBase64Run = 28;      // blocks per read, 62 KiB
constexpr std::size_t kBase64LineBytes = 57;
constexpr std::size_t kBase64LineChars = 76;
constexpr std::size_t kBase64LineText = kBase64LineChars + 2; // with CR LF
constexpr std::size_t kBase64BlockLines = kBase64Block / kBase64LineBytes;
constexpr std::size_t kQpBlock = 2048;
constexpr std::size_t kUUBlock = 1800; // 40 lines of 45 bytes
constexpr std::size_t kTextBlock = 4096;
using mailwriter::kTextEnd;

// "report.txt" -> "report.uue", "notes" -> "notes.uue".
std::string UUName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".uue";
}

// A part's name and the charset its bytes are in: UTF-8 or ISO-8859-1.
// A CR or LF in it is a blank, in every form the name takes.
struct TPartName {
    std::string text;
    bool utf8;
};

// A name from the file system: UTF-8 when its bytes are, else taken as
// ISO-8859-1, which gives every byte a character.
TPartName PathName(const std::string& path)
{
    std::string name = mailwriter::BlankLineBreaks(FileNamePart(path));
    const bool utf8 = IsUtf8(name);
    return {std::move(name), utf8};
}

bool HasEightBit(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 128)
            return true;
    return false;
}

// The bytes of one character at `i`: in UTF-8 the continuation bytes go with it.
std::size_t CharacterEnd(const std::string& text, std::size_t i, bool utf8)
{
    std::size_t end = i + 1;
    if (utf8)
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    return end;
}

// RFC 2231 attribute-char: what a parameter value holds unescaped.
bool IsAttributeChar(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           (b != 0 && std::strchr("!#$&+-.^_`|~", b) != nullptr);
}

// At most this many characters of value in one segment: a segment with its
// attribute, its number and the charset keeps to a folded line of 76.
constexpr std::size_t kSegmentMax = 48;

// An 8-bit name in the RFC 2231 form, attribute*=charset''%XX..., in
// numbered segments (attribute*0*=, attribute*1*=, ...) when it is long, so
// that folding gives each a line. A character is never split between two
// segments: readers decode each segment on its own.
std::string ExtendedParameter(const char* attribute, const TPartName& name)
{
    std::vector<std::string> segments(1);
    std::string code;
    for (std::size_t i = 0; i < name.text.size();) {
        code.clear();
        for (const std::size_t end = CharacterEnd(name.text, i, name.utf8); i < end; ++i) {
            const auto b = static_cast<unsigned char>(name.text[i]);
            if (IsAttributeChar(b))
                code += static_cast<char>(b);
            else
                code += {'%', mailwriter::kHexDigits[b >> 4], mailwriter::kHexDigits[b & 15]};
        }
        if (segments.back().size() + code.size() > kSegmentMax)
            segments.emplace_back();
        segments.back() += code;
    }
    const std::string first = std::string(name.utf8 ? kCharsetUtf8 : kCharsetLatin1) + "''";
    if (segments.size() == 1)
        return std::string("; ") + attribute + "*=" + first + segments[0];
    std::string out;
    for (std::size_t k = 0; k < segments.size(); ++k)
        out += std::string("; ") + attribute + "*" + std::to_string(k) + "*=" + (k == 0 ? first : "") + segments[k];
    return out;
}

// The file name parameter: a 7-bit name as a quoted-string, as it always
// went; an 8-bit one, which a header cannot hold raw, in the RFC 2231 form.
std::string NameParameter(const char* attribute, const TPartName& name)
{
    if (!HasEightBit(name.text))
        return std::string("; ") + attribute + "=" + Quoted(name.text);
    return ExtendedParameter(attribute, name);
}

// The name where only 7-bit text may stand: each 8-bit character as "_".
std::string PlainName(const TPartName& name)
{
    std::string plain;
    for (std::size_t i = 0; i < name.text.size(); i = CharacterEnd(name.text, i, name.utf8))
        plain += static_cast<unsigned char>(name.text[i]) < 128 ? name.text[i] : '_';
    return plain;
}

// The Content-Type name, for readers that know only the plain form.
// Readers that know RFC 2231 take the name from the disposition's
// filename; both forms in one field would be one parameter given twice.
std::string PlainNameParameter(const TPartName& name) { return "; name=" + Quoted(PlainName(name)); }

// name': the name given, in the message's charset, or the file's.
TPartName NameOf(const TAttachmentInfo& part, bool utf8Message)
{
    if (part.Name.empty())
        return PathName(part.Path);
    return {mailwriter::BlankLineBreaks(part.Name), utf8Message && IsUtf8(part.Name)};
}

// "text/..." in any case: RFC 2045's media type names are case-insensitive.
bool IsTextType(const std::string& contentType)
{
    static constexpr char kText[] = "text/";
    if (contentType.size() < sizeof kText - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof kText; ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(contentType[i]))) != kText[i])
            return false;
    return true;
}

// A directory opens on this system but cannot be read; it counts as a file
// that cannot be opened, so no line of its part goes out.
bool OpenAttachment(const std::string& path, TFileReader& file)
{
    if (IsDirectory(path))
        return false;
    return file.Open(path);
}

} // namespace

bool TMessageWriter::BeginPart(const TAttachmentInfo& part, const TPartKind& kind, TFileReader& file)
{
    sink_.Info(skAttachmentName, part.Path);
    if (!OpenAttachment(part.Path, file))
        return false;
    const TPartName name = NameOf(part, charset_ == kCharsetUtf8);
    SendBoundaryLine("--" + Boundary);
    if (kind.uuNames) {
        const TPartName uuname{UUName(name.text), name.utf8};
        SendHeaderLine(sink_, "Content-Type: application/octet-stream" + PlainNameParameter(uuname));
        SendHeaderLine(sink_, "Content-Disposition: " + part.Disposition + NameParameter("filename", uuname));
    } else {
        SendHeaderLine(sink_, "Content-Type: " + part.ContentType + PlainNameParameter(name));
        if (*kind.transferEncoding)
            SendHeaderLine(sink_, kind.transferEncoding);
        SendHeaderLine(sink_,
                       "Content-Disposition: " + part.Disposition + NameParameter("filename", PathName(part.Path)));
    }
    if (!part.Description.empty())
        SendHeaderLine(sink_, mailwriter::EncodeHeaderLine("Content-Description: " + part.Description, charset_));
    sink_.Line("");
    return true;
}

bool TMessageWriter::WriteBase64Part(const TAttachmentInfo& part)
{
    TFileReader file;
    if (!BeginPart(part, {"Content-Transfer-Encoding: base64", false}, file))
        return false;

    const std::int64_t end = file.Size();
    if (end < 0)
        return false;
    const auto size = static_cast<std::uint64_t>(end);
    ReportCount(sink_, skAttachmentSize, size);

    // Whole blocks are read a run at a time: one read of the file, not one
    // per block, and each block is encoded whole, its lines sent together.
    std::vector<unsigned char> run(kBase64Run * kBase64Block);
    unsigned char* in = run.data();
    char* bytes = reinterpret_cast<char*>(in);
    std::string text(kBase64BlockLines * kBase64LineText, '\0');
    TLineCount progress{skAttachmentBytes, 0, kBase64LineBytes, {}};

    for (std::uint64_t blocks = size / kBase64Block; blocks > 0;) {
        if (sink_.Stopped())
            return true;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(blocks, kBase64Run));
        // The blocks that came whole are sent before a short read fails.
        const std::size_t whole = file.Read(bytes, want * kBase64Block) / kBase64Block;
        for (std::size_t b = 0; b < whole; ++b, --blocks) {
            mailenc::Base64Lines(in + b * kBase64Block, kBase64BlockLines, kBase64LineBytes / 3, text.data());
            if (sink_.EndedLines(text.data(), kBase64LineText, kBase64BlockLines, progress) < kBase64BlockLines)
                return true;
        }
        if (whole < want)
            return false;
    }

    // The rest is shorter than a block; it is read at once and a short read
    // fails at the first group it leaves incomplete.
    const auto rest = static_cast<std::size_t>(size % kBase64Block);
    const std::size_t got = file.Read(bytes, rest);
    std::string line;
    line.reserve(kBase64LineChars);
    std::size_t pos = 0;
    for (std::size_t groups = rest / 3; groups > 0; --groups, pos += 3) {
        if (sink_.Stopped())
            return true;
        if (pos + 3 > got)
            return false;
        char quad[4];
        mailenc::Base64Groups(in + pos, 1, quad);
        line.append(quad, 4);
        if (line.size() == kBase64LineChars) {
            sink_.Line(line);
            progress.done += kBase64LineBytes;
            ReportCount(sink_, skAttachmentBytes, progress.done, progress.text);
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
        sink_.Line(line);
    ReportCount(sink_, skAttachmentBytes, size);
    return true;
}

bool TMessageWriter::WriteQuotedPrintablePart(const TAttachmentInfo& part)
{
    TFileReader file;
    if (!BeginPart(part, {"Content-Transfer-Encoding: Quoted-Printable", false}, file))
        return false;
    // Text keeps its line breaks; any other type is octets, line ends too.
    const bool text = IsTextType(part.ContentType);
    StartQuotedPrintable();
    char block[kQpBlock];
    for (;;) {
        if (sink_.Stopped())
            return true;
        const std::size_t n = file.Read(block, kQpBlock);
        if (file.Bad())
            return false;
        if (n > 0 && text)
            EncodeQuotedPrintableText(block, n);
        else if (n > 0)
            EncodeQuotedPrintable(block, static_cast<std::int32_t>(n));
        if (n < kQpBlock)
            break;
    }
    if (text)
        EndQuotedPrintableText();
    // The line end before the next boundary belongs to that boundary.
    sink_.Line("");
    return true;
}

bool TMessageWriter::WriteTextPart(const TAttachmentInfo& part)
{
    if (sink_.Stopped())
        return true;
    TFileReader file;
    if (!BeginPart(part, {"", false}, file))
        return false;

    // CR LF, a lone CR and a lone LF each end a line; a line longer than the
    // line cut goes out in pieces, so no text is lost. A last line without
    // a line end goes out without one; the part then ends with the line end
    // that belongs to the next boundary line, so the text comes back as it
    // was.
    char block[kTextBlock];
    std::size_t have = 0;
    std::size_t at = 0;
    std::string line;
    line.reserve(kLineMax);
    bool lineOpen = false; // bytes read since the last line end
    bool afterCR = false;  // an LF right now belongs to that CR
    auto sendPiece = [&]() {
        if (sink_.Stopped())
            return false;
        sink_.Line(line);
        line.clear();
        return true;
    };
    for (;;) {
        if (at == have) {
            have = file.Read(block, kTextBlock);
            at = 0;
            if (file.Bad())
                return false;
        }
        const int c = at < have ? static_cast<unsigned char>(block[at++]) : -1;
        if (c < 0 || c == kTextEnd) {
            if (lineOpen)
                sink_.Text(line);
            sink_.Line("");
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
        const std::size_t cut = line.empty() ? kLineMax : LineRoom(line[0]);
        if (line.size() == cut && !sendPiece())
            return true;
        line += static_cast<char>(c);
        lineOpen = true;
    }
}

// The record's ContentType is not used: the part is always
// application/octet-stream.
bool TMessageWriter::WriteUUEncodedPart(const TAttachmentInfo& part)
{
    TFileReader file;
    if (!BeginPart(part, {"", true}, file))
        return false;
    sink_.Line(std::string(61, '='));
    // A data line, not a header line: never folded, and 7-bit like the rest
    // of the part. Mode 644: the decoded file is not writable by everyone.
    sink_.Line("begin 644 " + PlainName(NameOf(part, charset_ == kCharsetUtf8)));
    char block[kUUBlock];
    for (;;) {
        const std::size_t n = file.Read(block, kUUBlock);
        if (file.Bad())
            return false;
        if (n > 0)
            UUEncodeBlock(block, static_cast<std::int32_t>(n));
        if (n < kUUBlock)
            break;
    }
    // The line of length 0 as "`": a line that is empty or blank may be
    // dropped or trimmed on its way, and decoders then read past the data.
    sink_.Line("`");
    sink_.Line("end");
    // The line end before the next boundary belongs to that boundary; the
    // "end" line keeps one of its own, which decoders need.
    sink_.Line("");
    return true;
}
