// The message after DATA: header block, multipart frame, fed data, body and
// one part per attachment. Everything goes out through the data filter, so
// every line start gets dot transparency and every line end is CR LF.
#include "mail/message_writer.h"
#include "mail/Inetmail.h"
#include "mail/file_reader.h"
#include "mail/line_limit.h"
#include "mail/writer_support.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string_view>

using mailwriter::BlankLineBreaks;
using mailwriter::DisplayName;
using mailwriter::EncodeHeaderLine;
using mailwriter::HasHighBytes;
using mailwriter::kTextEnd;
using mailwriter::ReportCount;
using mailwriter::SendHeaderLine;

namespace {

constexpr std::size_t kBodyRun = 2048;
constexpr std::size_t kScanBlock = 2048;
constexpr char kOctetStream[] = "application/octet-stream";
constexpr char kAttachment[] = "attachment";

void Limit(std::string& field, std::size_t max)
{
    if (field.size() > max)
        field.resize(max);
}

std::string TextContentType(bool eightBit, const std::string& charset)
{
    // 8-bit text is in the message's charset, which the header words use too.
    return "Content-Type: text/plain; charset=\"" + (eightBit ? charset : std::string("us-ascii")) + "\"";
}

// Every entry of a list in one field (RFC 5322 allows each field once),
// comma-separated; folding breaks it at its blanks.
std::string AddressField(const char* field, const TStrings& list, const std::string& charset)
{
    std::string line = field;
    std::string address;
    std::string name;
    for (int k = 0; k < list.Count(); ++k) {
        Skrivo::SplitAddress(list[k], address, name);
        if (k > 0)
            line += ", ";
        if (name.empty())
            line += address;
        else
            line += DisplayName(BlankLineBreaks(name), k == 0 ? line.size() : 0, charset) + " <" + address + ">";
    }
    return line;
}

// "=" runs around a random part: no content holds it by chance, and a saved
// message attached to this one has a boundary of its own.
std::string NewBoundary()
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    unsigned char random[24];
    std::size_t have = 0;
    while (have < sizeof random) {
        const ssize_t n = ::getrandom(random + have, sizeof random - have, 0);
        if (n > 0)
            have += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            break;
    }
    // Without the system's source (a kernel before 3.17), the clock and a
    // counter still make it differ per message.
    if (have < sizeof random) {
        std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (auto& b : random) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string part;
    for (unsigned char b : random)
        part += kDigits[b % 62];
    return "==============" + part + "======___";
}

// A line that a server would refuse or cut: longer than SMTP's limit once
// its leading "." is doubled, or holding a zero byte. Any of CR, LF and
// CR LF ends a line, as the data filter has it.
bool BreaksSmtpLines(std::string_view text)
{
    std::size_t length = 0;
    std::size_t room = kLineMax;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            length = 0;
            continue;
        }
        if (c == '\0')
            return true;
        if (length == 0)
            room = LineRoom(c);
        if (++length > room)
            return true;
    }
    return false;
}

bool HoldsZeroByte(const std::string& path)
{
    TFileReader file(path);
    char block[kScanBlock];
    bool zero = false;
    file.ForEachBlock(block, sizeof block, [&](const char* bytes, std::size_t n) {
        zero = std::memchr(bytes, 0, n) != nullptr;
        return !zero;
    });
    return zero;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Whether an extra header line already carries the field.
bool HeadersSupply(const TStrings& headers, std::string_view field)
{
    for (int i = 0; i < headers.Count(); ++i) {
        std::string_view entry = headers[i];
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos)
            continue;
        // A leading blank makes the entry a continuation of the line before.
        std::string_view name = entry.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (EqualIgnoringCase(name, field))
            return true;
    }
    return false;
}

// RFC 5322 date-time in local time with a numeric zone; names in English
// whatever the process locale.
std::string OriginationDate(std::time_t now)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    localtime_r(&now, &t);
    const long offset = t.tm_gmtoff / 60;
    const long absOffset = offset < 0 ? -offset : offset;
    // Put together by hand: formatting it costs more than the rest of a
    // small message's header.
    std::string text;
    text.reserve(32);
    auto digits = [&text](long value, int width) {
        char d[8];
        for (int i = width - 1; i >= 0; --i, value /= 10)
            d[i] = static_cast<char>('0' + value % 10);
        text.append(d, static_cast<std::size_t>(width));
    };
    text.append(kDays[t.tm_wday % 7]).append(", ");
    digits(t.tm_mday, 2);
    text.append(" ").append(kMonths[t.tm_mon % 12]).append(" ");
    digits(t.tm_year + 1900, 4);
    text += ' ';
    digits(t.tm_hour, 2);
    text += ':';
    digits(t.tm_min, 2);
    text += ':';
    digits(t.tm_sec, 2);
    text += ' ';
    text += offset < 0 ? '-' : '+';
    digits(absOffset / 60, 2);
    digits(absOffset % 60, 2);
    return text;
}

// Letters, digits, "-" and "." with no empty label: usable as the right-hand
// side of a Message-ID as it stands.
bool IsDomainLike(const std::string& host)
{
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.')
        return false;
    char previous = 0;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok || (c == '.' && previous == '.'))
            return false;
        previous = c;
    }
    return true;
}

// Unique from the time in microseconds, the process and a counter within it.
std::string NewMessageId(const std::string& host)
{
    static std::atomic<unsigned long> counter{0};
    // Read once: a system call per message otherwise.
    static const long pid = ::getpid();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::string id = "<";
    id.append(std::to_string(micros)).append(".").append(std::to_string(pid)).append(".");
    id.append(std::to_string(++counter)).append("@").append(host).append(">");
    return id;
}

} // namespace

// aeText only for 7-bit text that the text writer gives back exactly: every
// line ends in CR LF, the last one too, no line is longer than SMTP allows,
// no zero byte and no byte 26 (which ends the text). Other 7-bit files go
// quoted-printable. With 8-bit bytes the smaller encoding wins:
// quoted-printable writes three characters for each byte of 32 or less, "="
// or 127 or more and one for any other, base64 four for every three, so
// quoted-printable is chosen while those bytes are at most a sixth of the
// file.
TAttachmentEncoding TMessageWriter::DetectEncoding(const std::string& path)
{
    if (IsDirectory(path))
        return aeBase64;
    TFileReader file(path);
    if (!file.IsOpen())
        return aeBase64;
    std::uint64_t total = 0;
    std::uint64_t low = 0;  // 32 or less, or "="
    std::uint64_t high = 0; // 127 or more
    std::size_t lineLength = 0;
    std::size_t room = kLineMax;
    bool afterCR = false;
    bool textWouldChange = false;
    char block[kScanBlock];
    file.ForEachBlock(block, sizeof block, [&](const char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b <= 32 || b == '=')
                ++low;
            else if (b >= 127)
                ++high;
            if (afterCR != (b == '\n'))
                textWouldChange = true; // a lone CR or a lone LF
            afterCR = b == '\r';
            if (b == '\r' || b == '\n') {
                lineLength = 0;
                continue;
            }
            if (lineLength == 0)
                room = LineRoom(static_cast<char>(b));
            if (++lineLength > room || b == kTextEnd || b == 0)
                textWouldChange = true;
        }
        total += n;
        return true;
    });
    if (afterCR || lineLength > 0)
        textWouldChange = true; // the last line has no CR LF
    if (high == 0)
        return textWouldChange ? aeQuotedPrintable : aeText;
    return 6 * (low + high) <= total ? aeQuotedPrintable : aeBase64;
}

void TMessageWriter::WriteMessage(const TMessageContent& message)
{
    // Everything sent from here on is message content and passes the filter.
    struct DataPhase {
        TMessageWriter& writer;
        explicit DataPhase(TMessageWriter& w) : writer(w) { writer.SetInData(true); }
        ~DataPhase() { writer.inData_ = false; }
        DataPhase(const DataPhase&) = delete;
        DataPhase& operator=(const DataPhase&) = delete;
    } phase(*this);

    Boundary = NewBoundary();
    // Only the two names a reader is told: the text is not put into a header
    // as it stands.
    charset_ = EqualIgnoringCase(message.Charset, "UTF-8") ? "UTF-8" : mailwriter::kLatin1;
    {
        const std::string text = message.Text.Text();
        bodyEightBit_ = HasHighBytes(text);
        BodyQuotedPrintable = bodyEightBit_ || BreaksSmtpLines(text);
    }
    textPartOpen_ = false;
    // Each step reads the lists when it comes: a feed handler may change them.
    if (!WriteHeaderBlock(message))
        return;
    if (message.Attachments.Count() > 0 && message.Text.Count() > 0)
        WriteTextPartHeader();
    WriteFedData(message);
    if (message.Text.Count() > 0 && !WriteBody(message))
        return;
    if (message.Attachments.Count() > 0)
        WriteParts(message);
}
// False when it stopped for Aborted.
bool TMessageWriter::WriteHeaderBlock(const TMessageContent& message)
{
    SendHeaderLine(sink_, "From: " + DisplayName(BlankLineBreaks(message.FromName), 6, charset_) + " <" +
                              message.FromAddress + ">");
    for (const auto& [field, list] : {std::pair{"To: ", &message.To}, std::pair{"cc: ", &message.Cc}}) {
        if (sink_.Stopped())
            return false;
        if (list->Count() > 0)
            SendHeaderLine(sink_, AddressField(field, *list, charset_));
    }
    if (!message.Subject.empty())
        SendHeaderLine(sink_, EncodeHeaderLine("Subject: " + BlankLineBreaks(message.Subject), charset_));
    if (!HeadersSupply(message.Headers, "Date"))
        sink_.Line("Date: " + OriginationDate(std::time(nullptr)));
    if (!HeadersSupply(message.Headers, "Message-ID")) {
        // The host name is asked for once per component, not per message.
        if (messageIdHost_.empty()) {
            const std::string host = message.LocalHost();
            messageIdHost_ = IsDomainLike(host) ? host : "localhost";
        }
        sink_.Line("Message-ID: " + NewMessageId(messageIdHost_));
    }
    sink_.Line("Mime-Version: 1.0");
    if (message.Attachments.Count() == 0) {
        sink_.Line(TextContentType(bodyEightBit_, charset_));
        if (BodyQuotedPrintable)
            sink_.Line("Content-Transfer-Encoding: quoted-printable");
    } else {
        sink_.Line("Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"");
    }
    for (int k = 0; k < message.Headers.Count(); ++k)
        SendHeaderLine(sink_, EncodeHeaderLine(BlankLineBreaks(message.Headers[k]), charset_));
    sink_.Line("");
    return true;
}

void TMessageWriter::WriteTextPartHeader()
{
    textPartOpen_ = true;
    SendBoundaryLine("--" + Boundary);
    sink_.Line(TextContentType(bodyEightBit_, charset_));
    if (BodyQuotedPrintable)
        sink_.Line("Content-Transfer-Encoding: quoted-printable");
    sink_.Line("");
}

void TMessageWriter::WriteFedData(const TMessageContent& message)
{
    if (!message.Feed)
        return;
    Feeding = true;
    std::uint64_t fed = 0;
    while (message.Feed && Feeding) {
        FeedBuffer.clear();
        message.Feed(message.Sender, FeedBuffer);
        if (FeedBuffer.empty()) {
            Feeding = false;
        } else {
            fed += FeedBuffer.size();
            ReportCount(sink_, skSendingMessage, fed);
            // Without MailText fed data would land in the multipart preamble,
            // which no reader shows: it opens the text part itself.
            if (!textPartOpen_ && message.Attachments.Count() > 0)
                WriteTextPartHeader();
            sink_.Text(FeedBuffer);
        }
    }
    Feeding = false;
}

// False when it stopped for Aborted.
bool TMessageWriter::WriteBody(const TMessageContent& message)
{
    const std::string text = message.Text.Text();
    const std::size_t size = text.size();
    ReportCount(sink_, skMessageSize, size);
    StartQuotedPrintable();
    auto sendRun = [&](std::size_t from, std::size_t count) {
        const char* run = text.data() + from;
        if (BodyQuotedPrintable)
            EncodeQuotedPrintableText(run, count);
        else
            sink_.Buffer(run, static_cast<std::int32_t>(count));
    };
    std::size_t done = 0;
    for (; size - done >= kBodyRun; done += kBodyRun) {
        if (sink_.Stopped())
            return false;
        sendRun(done, kBodyRun);
        ReportCount(sink_, skSendingMessage, done + kBodyRun);
    }
    if (done < size) {
        sendRun(done, size - done);
        ReportCount(sink_, skSendingMessage, size);
    }
    if (BodyQuotedPrintable)
        EndQuotedPrintableText();
    // The text ends with its own line end; in a multipart body the line end
    // before the next boundary belongs to that boundary.
    if (message.Attachments.Count() > 0)
        sink_.Line("");
    return true;
}

void TMessageWriter::WriteParts(const TMessageContent& message)
{
    for (int i = 1; i <= message.Attachments.Count(); ++i) {
        if (sink_.Stopped())
            return;
        WriteEntry(message, i);
    }
    SendBoundaryLine("--" + Boundary + "--");
    sink_.Line("");
}

void TMessageWriter::SendBoundaryLine(const std::string& line)
{
    if (inData_ && !filter_.AtLineStart())
        sink_.Text("\r\n");
    sink_.Line(line);
}

// Writes Attachments entry i-1 as the part its record (slot i) asks for.
// Returns false when the file could not be opened or read (reported as a bad
// attachment); true when the part went out, was skipped or was stopped.
bool TMessageWriter::WriteEntry(const TMessageContent& message, int i)
{
    TAttachmentInfo* record = i <= kAttachmentSlots ? message.Slots[i].get() : nullptr;
    if (!record) {
        TAttachmentInfo plain;
        plain.Encoding = aeBase64;
        plain.ContentType = kOctetStream;
        plain.Disposition = kAttachment;
        plain.Path = message.Attachments[i - 1];
        if (WriteBase64Part(plain))
            return true;
        sink_.Info(skBadAttachment, plain.Path);
        return false;
    }
    Limit(record->Name, kAttachmentNameMax);
    Limit(record->ContentType, kAttachmentContentTypeMax);
    Limit(record->Disposition, kAttachmentDispositionMax);
    Limit(record->Description, kAttachmentDescriptionMax);
    if (record->Encoding == aeAuto)
        record->Encoding = DetectEncoding(record->Path);
    if (record->ContentType.empty())
        record->ContentType = kOctetStream;
    if (record->Disposition.empty())
        record->Disposition = kAttachment;
    // A copy: a handler running inside a send may replace the record.
    const TAttachmentInfo r = *record;
    bool ok = true;
    switch (r.Encoding) {
    case aeBase64:
        ok = WriteBase64Part(r);
        break;
    case aeQuotedPrintable:
        ok = WriteQuotedPrintablePart(r);
        break;
    case aeText:
        // A receiver would cut the line at a zero byte.
        ok = HoldsZeroByte(r.Path) ? WriteQuotedPrintablePart(r) : WriteTextPart(r);
        break;
    case aeUUEncode:
        ok = WriteUUEncodedPart(r);
        break;
    default:
        return true;
    }
    if (!ok)
        sink_.Info(skBadAttachment, r.Path);
    return ok;
}
