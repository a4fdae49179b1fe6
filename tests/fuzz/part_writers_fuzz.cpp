// The four attachment writers round-tripped: a file of the input's bytes is
// written as a part, the part is read back as a receiving server stores it
// (dot transparency undone) and decoded by fuzzdec; the bytes must come back.
// What "come back" means per writer:
//   base64, quoted-printable, uuencode: exactly the file's bytes;
//   text: the file up to its first byte 26, every line end (CR LF, lone CR,
//   lone LF) as CR LF, a line longer than SMTP's 998 characters in pieces of
//   998, 997 for a piece that begins with "." (the CR LF between pieces is
//   the one thing added); the CR LF that ends the part belongs to the next
//   boundary line, so a last line without a line end comes back without one.
// The part header must hold only its own fields, whatever the name and
// description hold, and carry the name: plain in 7 bits for the media type,
// in the RFC 2231 form for the disposition when it has 8-bit bytes.
//
// With the encoding left to the component (what it picks for a record with
// aeAuto), the bytes must come back exactly whichever writer it picks. Every
// line on the wire keeps to SMTP's 998 characters.
//
// Input: byte 0 the writer (bits 0-1), the media type and disposition (bits
// 2-5) and whether the component picks the writer (bit 6), byte 1 the name's
// length, byte 2 the description's, byte 3 the most bytes a send takes; then
// the name, the description and the file.
#include "decoders.h"
#include "fake_peer.h"
#include "fuzz_support.h"
#include "mail/line_limit.h"

#include <vector>

namespace {

enum Kind { kBase64, kQuotedPrintable, kText, kUUEncode };

const char* const kContentTypes[] = {"application/octet-stream", "text/plain", "image/png; x=\"1\"",
                                     "application/x-\xE9t\xE9"};
const char* const kDispositions[] = {"attachment", "inline", "attachment; size=3", "form-data"};

// The writer call, in one place.
bool WritePart(FuzzMail& mail, Kind kind, const TAttachmentInfo& r)
{
    switch (kind) {
    case kBase64:
        return mail.WriteBase64Part(r);
    case kQuotedPrintable:
        return mail.WriteQuotedPrintablePart(r);
    case kText:
        return mail.WriteTextPart(r);
    case kUUEncode:
        return mail.WriteUUEncodedPart(r);
    }
    return false;
}

std::string Blanked(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// The text as the part must carry it, the CR LF that belongs to the next
// boundary line not included.
std::string ExpectedText(const std::string& file)
{
    const std::string data = file.substr(0, file.find('\x1A'));
    std::string out, line;
    // A piece that begins with "." is one shorter: the doubled dot keeps it
    // to SMTP's limit on the wire.
    auto pieces = [&] {
        std::size_t p = 0;
        for (;;) {
            const std::size_t cut = p < line.size() && line[p] == '.' ? kLineMax - 1 : kLineMax;
            if (line.size() - p <= cut)
                break;
            out += line.substr(p, cut) + "\r\n";
            p += cut;
        }
        out += line.substr(p);
        line.clear();
    };
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            pieces();
            out += "\r\n";
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    pieces();
    return out;
}

void CheckHeader(const std::vector<std::string>& header, Kind kind, const std::string& boundary,
                 const std::string& context)
{
    FUZZ_CHECK(!header.empty() && header[0] == "--" + boundary, context);
    int encodingLines = 0;
    for (std::size_t i = 1; i < header.size(); ++i) {
        const std::string& h = header[i];
        // A field of the part's own, or a folded continuation of one.
        const bool own = h.rfind("Content-Type: ", 0) == 0 || h.rfind("Content-Disposition: ", 0) == 0 ||
                         h.rfind("Content-Description: ", 0) == 0 ||
                         h.rfind("Content-Transfer-Encoding: ", 0) == 0;
        const bool folded = i > 1 && !h.empty() && (h[0] == ' ' || h[0] == '\t');
        FUZZ_CHECK(own || folded, "header line " + Shown(h) + "\n" + context);
        if (h.rfind("Content-Transfer-Encoding: ", 0) == 0) {
            ++encodingLines;
            const std::string want = kind == kBase64 ? "Content-Transfer-Encoding: base64"
                                                     : "Content-Transfer-Encoding: Quoted-Printable";
            FUZZ_CHECK(h == want, "header line " + Shown(h) + "\n" + context);
        }
    }
    FUZZ_CHECK(encodingLines == (kind == kBase64 || kind == kQuotedPrintable ? 1 : 0), context);
}

// The field of the header that starts with `start`, its folds undone.
std::string Field(const std::vector<std::string>& header, const std::string& start)
{
    for (std::size_t i = 1; i < header.size(); ++i) {
        if (header[i].rfind(start, 0) != 0)
            continue;
        std::string field = header[i].substr(start.size());
        for (std::size_t k = i + 1; k < header.size() && !header[k].empty() && header[k][0] == ' '; ++k)
            field += header[k];
        return field;
    }
    return "";
}

std::string SevenBit(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 128)
            c = '_';
    return text;
}

// The names a part carries: the Content-Type name always plain, in 7 bits;
// the disposition's filename plain when 7-bit, else in the RFC 2231 form
// with the bytes given, labelled ISO-8859-1 (outside a message, which
// would name its charset). Either decodes to the name with CR and LF blanked.
void CheckNames(const std::vector<std::string>& header, Kind kind, const std::string& givenName,
                const std::string& context)
{
    std::string name = Blanked(givenName.empty() ? "part.bin" : givenName);
    std::string filename = "part.bin";
    if (kind == kUUEncode) {
        name = name.substr(0, name.rfind('.')) + ".uue";
        filename = name;
    }
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string got, charset, why;
    FUZZ_CHECK(fuzzdec::Parameters(Field(header, "Content-Type: "), parameters, why), why + "\n" + context);
    FUZZ_CHECK(fuzzdec::NameParameter(parameters, "name", got, charset, why), why + "\n" + context);
    FUZZ_CHECK(charset.empty() && got == SevenBit(name), "name " + Shown(got) + "\n" + context);
    FUZZ_CHECK(fuzzdec::Parameters(Field(header, "Content-Disposition: "), parameters, why), why + "\n" + context);
    FUZZ_CHECK(fuzzdec::NameParameter(parameters, "filename", got, charset, why), why + "\n" + context);
    const bool eightBit = SevenBit(filename) != filename;
    FUZZ_CHECK(got == filename && charset == (eightBit ? "ISO-8859-1" : ""),
               "filename " + Shown(got) + " in " + Shown(charset) + "\n" + context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputReader in(data, size);
    const std::uint8_t pick = in.Byte();
    const bool automatic = pick & 64;
    Kind kind = static_cast<Kind>(pick & 3);
    const std::size_t nameLength = in.Byte();
    const std::size_t descriptionLength = in.Byte();
    const std::size_t sendLimit = in.Byte() % 8 * 5;
    TAttachmentInfo r;
    r.Name = in.Bytes(nameLength);
    r.Description = in.Bytes(descriptionLength);
    r.ContentType = kContentTypes[(pick >> 2) & 3];
    r.Disposition = kDispositions[(pick >> 4) & 3];
    r.Encoding = static_cast<std::uint8_t>(kind + 1);
    r.Path = FuzzFile("part.bin");
    const std::string file = in.Rest();
    WriteFuzzFile(r.Path, file);
    if (automatic) {
        // The encoding the message writer picks for a record that leaves it open.
        const TAttachmentEncoding chosen = TMessageWriter::DetectEncoding(r.Path);
        FUZZ_CHECK(chosen >= aeBase64 && chosen <= aeUUEncode, "encoding " + std::to_string(chosen));
        kind = static_cast<Kind>(chosen - 1);
        r.Encoding = chosen;
    }

    FakePeer peer;
    FakePeer::SetSendLimit(sendLimit);
    std::string wire;
    {
        FuzzMail mail;
        FUZZ_CHECK(ConnectToPeer(mail), "no connection");
        // As inside the message: every byte through the data filter.
        mail.Boundary = "==boundary==";
        mail.StartDataPhase();
        FUZZ_CHECK(WritePart(mail, kind, r), "the writer failed on a readable file");
        FUZZ_CHECK(!mail.Aborted, "aborted");
        wire = FakePeer::Sent();
    }

    // SMTP's limit holds on the wire, the doubled dots included.
    for (const std::string& l : WireLines(wire))
        FUZZ_CHECK(l.size() <= 998,
                   "a line of " + std::to_string(l.size()) + " on the wire: " + Shown(l, 80) + "\nfile " +
                       Shown(file));
    const std::string stored = Unstuff(wire);
    const std::string context = "writer " + std::to_string(kind) + ", name " + Shown(r.Name) + ", description " +
                                Shown(r.Description) + "\nfile " + Shown(file) + "\nstored " + Shown(stored, 600);
    const std::size_t headerEnd = stored.find("\r\n\r\n");
    FUZZ_CHECK(headerEnd != std::string::npos, context);
    const std::vector<std::string> header = WireLines(stored.substr(0, headerEnd + 2));
    CheckHeader(header, kind, "==boundary==", context);
    CheckNames(header, kind, r.Name, context);
    const std::string body = stored.substr(headerEnd + 4);
    FUZZ_CHECK(body.empty() || body.compare(body.size() - 2, 2, "\r\n") == 0, "body without its line end\n" + context);

    std::string decoded, why;
    switch (kind) {
    case kBase64:
        FUZZ_CHECK(fuzzdec::Base64(WireLines(body), 76, decoded, why), why + "\n" + context);
        FUZZ_CHECK(decoded == file, "decoded " + Shown(decoded) + "\n" + context);
        break;
    case kQuotedPrintable:
        FUZZ_CHECK(!body.empty(), context);
        FUZZ_CHECK(fuzzdec::QuotedPrintable(body.substr(0, body.size() - 2), decoded, why), why + "\n" + context);
        FUZZ_CHECK(decoded == file, "decoded " + Shown(decoded) + "\n" + context);
        break;
    case kText:
        FUZZ_CHECK(body == ExpectedText(file) + "\r\n",
                   "expected " + Shown(ExpectedText(file), 600) + "\n" + context);
        // Chosen for a file on its own, text must leave every byte as it was.
        FUZZ_CHECK(!automatic || body == file + "\r\n", "text chosen for a file it changes\n" + context);
        break;
    case kUUEncode: {
        const std::vector<std::string> lines = WireLines(body);
        const std::string shownName = r.Name.empty() ? "part.bin" : r.Name;
        FUZZ_CHECK(lines.size() >= 5, context);
        FUZZ_CHECK(lines[0] == std::string(61, '='), context);
        // The begin line is uuencode's own, not a header line: it is never
        // folded. Like the rest of the part it is 7-bit: outside a message
        // the name is ISO-8859-1, and each of its 8-bit bytes a "_".
        FUZZ_CHECK(lines[1] == "begin 644 " + SevenBit(Blanked(shownName)), "begin line " + Shown(lines[1]) + "\n" + context);
        // "end" has a line end of its own before the boundary's.
        FUZZ_CHECK(lines[lines.size() - 3] == "`" && lines[lines.size() - 2] == "end" && lines.back().empty(),
                   context);
        const std::vector<std::string> data(lines.begin() + 2, lines.end() - 3);
        FUZZ_CHECK(fuzzdec::UUDecode(data, decoded, why), why + "\n" + context);
        FUZZ_CHECK(decoded == file, "decoded " + Shown(decoded) + "\n" + context);
        break;
    }
    }
    return 0;
}
