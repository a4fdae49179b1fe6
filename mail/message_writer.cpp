// The message after DATA: header block, multipart frame, fed data, body and
// one part per attachment. Everything goes out through the data filter, so
// every line start gets dot transparency and every line end is CR LF.
#include "mail/Inetmail.h"
#include "mail/writer_support.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>

using mailwriter::BlankLineBreaks;
using mailwriter::ReportCount;
using mailwriter::SendHeaderLine;

namespace {

constexpr char kBoundary[] = "==============ghyurgtfy573======___";
constexpr std::size_t kBodyRun = 2048;
constexpr std::size_t kScanBlock = 2048;
constexpr char kOctetStream[] = "application/octet-stream";
constexpr char kAttachment[] = "attachment";

std::string TextContentType(bool quotedPrintable)
{
    // 8-bit text is Latin-1, the character set the header words use too.
    return std::string("Content-Type: text/plain; charset=\"") + (quotedPrintable ? "ISO-8859-1" : "us-ascii") + "\"";
}

bool SameFieldName(std::string_view a, std::string_view b)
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
        std::string_view name = entry.substr(0, colon);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (SameFieldName(name, field))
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
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[t.tm_wday % 7],
                  t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                  offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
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
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return "<" + std::to_string(micros) + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "@" +
           host + ">";
}

} // namespace

bool Skrivo::HasHighBytes(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 127)
            return true;
    return false;
}

// aeText only for 7-bit text that the text writer sends whole: no line
// longer than the line cut, no lone CR, no byte 26 (which ends the text).
// Other 7-bit files go quoted-printable. With 8-bit bytes the smaller
// encoding wins: quoted-printable writes three characters for each byte of
// 32 or less, "=" or 127 or more and one for any other, base64 four for
// every three, so quoted-printable is chosen while those bytes are at most a
// sixth of the file.
TAttachmentEncoding Skrivo::DetectEncoding(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return aeBase64;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return aeBase64;
    std::uint64_t total = 0;
    std::uint64_t low = 0;  // 32 or less, or "="
    std::uint64_t high = 0; // 127 or more
    std::size_t lineLength = 0;
    bool afterCR = false;
    bool textWouldSplit = false;
    char block[kScanBlock];
    for (;;) {
        file.read(block, sizeof block);
        const auto n = static_cast<std::size_t>(file.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(block[i]);
            if (b <= 32 || b == '=')
                ++low;
            else if (b >= 127)
                ++high;
            if (afterCR && b != '\n')
                textWouldSplit = true; // lone CR
            afterCR = b == '\r';
            if (b == '\r' || b == '\n') {
                lineLength = 0;
            } else if (++lineLength > kLineCut || b == 26) {
                textWouldSplit = true;
            }
        }
        total += n;
        if (n < sizeof block)
            break;
    }
    if (afterCR)
        textWouldSplit = true;
    if (high == 0)
        return textWouldSplit ? aeQuotedPrintable : aeText;
    return 6 * (low + high) <= total ? aeQuotedPrintable : aeBase64;
}

void Skrivo::WriteMessage()
{
    // Everything sent from here on is message content and passes the filter.
    struct DataPhase {
        Skrivo& mail;
        explicit DataPhase(Skrivo& m) : mail(m)
        {
            mail.InData = true;
            mail.DataFilter.Reset();
        }
        ~DataPhase() { mail.InData = false; }
        DataPhase(const DataPhase&) = delete;
        DataPhase& operator=(const DataPhase&) = delete;
    } phase(*this);

    Boundary = kBoundary;
    const std::string text = MailText().Text();
    BodyQuotedPrintable = HasHighBytes(text);

    SendHeaderLine(*this, "From: " + EncodeWord(BlankLineBreaks(FROM_Name)) + " <" + FROM_Address + ">");
    std::string address;
    std::string name;
    for (int k = 0; k < ListTo().Count(); ++k) {
        if (Aborted)
            return;
        SplitAddress(ListTo()[k], address, name);
        SendHeaderLine(*this, name.empty() ? "To: " + address + ";"
                                           : "To: " + EncodeWord(BlankLineBreaks(name)) + " <" + address + ">");
    }
    for (int k = 0; k < Listcc().Count(); ++k) {
        if (Aborted)
            return;
        SplitAddress(Listcc()[k], address, name);
        SendHeaderLine(*this, name.empty() ? "cc: " + address
                                           : "cc: " + EncodeWord(BlankLineBreaks(name)) + " <" + address + ">");
    }
    if (!Subject.empty())
        SendHeaderLine(*this, EncodeHeaderLine("Subject: " + BlankLineBreaks(Subject)));
    if (!HeadersSupply(Headers(), "Date"))
        SendLine("Date: " + OriginationDate(std::time(nullptr)));
    if (!HeadersSupply(Headers(), "Message-ID")) {
        const std::string host = GetLocalHostName();
        SendLine("Message-ID: " + NewMessageId(IsDomainLike(host) ? host : "localhost"));
    }
    SendLine("Mime-Version: 1.0");
    const bool multipart = Attachments().Count() > 0;
    if (!multipart) {
        SendLine(TextContentType(BodyQuotedPrintable));
        if (BodyQuotedPrintable)
            SendLine("Content-Transfer-Encoding: quoted-printable");
    } else {
        SendLine("Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"");
    }
    for (int k = 0; k < Headers().Count(); ++k)
        SendHeaderLine(*this, EncodeHeaderLine(BlankLineBreaks(Headers()[k])));
    SendLine("");

    if (multipart && MailText().Count() > 0) {
        SendLine("--" + Boundary);
        SendLine(TextContentType(BodyQuotedPrintable));
        if (BodyQuotedPrintable)
            SendLine("Content-Transfer-Encoding: quoted-printable");
        SendLine("");
    }

    if (OnFeedData) {
        Feeding = true;
        std::uint64_t fed = 0;
        while (OnFeedData && Feeding) {
            FeedBuffer.clear();
            OnFeedData(this, FeedBuffer);
            if (FeedBuffer.empty()) {
                Feeding = false;
            } else {
                fed += FeedBuffer.size();
                ReportCount(*this, skSendingMessage, fed);
                SendString(FeedBuffer);
            }
        }
        Feeding = false;
    }

    if (MailText().Count() > 0) {
        const std::size_t size = text.size();
        ReportCount(*this, skMessageSize, size);
        QPLineLength = 0;
        auto sendRun = [&](std::size_t from, std::size_t count) {
            const char* run = text.data() + from;
            if (BodyQuotedPrintable)
                EncodeQuotedPrintable(run, static_cast<std::int32_t>(count));
            else
                SendBuffer(run, static_cast<std::int32_t>(count));
        };
        std::size_t done = 0;
        for (; size - done >= kBodyRun; done += kBodyRun) {
            if (Aborted)
                return;
            sendRun(done, kBodyRun);
            ReportCount(*this, skSendingMessage, done + kBodyRun);
        }
        if (done < size) {
            sendRun(done, size - done);
            ReportCount(*this, skSendingMessage, size);
        }
        SendLine("");
    }

    if (!multipart)
        return;
    for (int i = 1; i <= Attachments().Count(); ++i) {
        if (Aborted)
            return;
        WriteEntry(i);
    }
    SendLine("--" + Boundary + "--");
    SendLine("");
}

// Writes Attachments entry i-1 as the part its record (slot i) asks for.
// Returns false when the file could not be opened or read (reported as a bad
// attachment); true when the part went out, was skipped or was stopped.
bool Skrivo::WriteEntry(int i)
{
    TAttachmentInfo* record = i <= kAttachmentSlots ? AttachmentInfo[i].get() : nullptr;
    if (!record) {
        const std::string path = Attachments()[i - 1];
        if (WriteBase64Part(path, "", kOctetStream, "", kAttachment))
            return true;
        DoMailInfo(skBadAttachment, path);
        return false;
    }
    if (record->Encoding == aeAuto)
        record->Encoding = DetectEncoding(record->Path);
    if (record->ContentType.empty())
        record->ContentType = kOctetStream;
    if (record->Disposition.empty())
        record->Disposition = kAttachment;
    // Copies: a handler running inside a send may replace the record.
    const TAttachmentInfo r = *record;
    bool ok = true;
    switch (r.Encoding) {
    case aeBase64:
        ok = WriteBase64Part(r.Path, r.Name, r.ContentType, r.Description, r.Disposition);
        break;
    case aeQuotedPrintable:
        ok = WriteQuotedPrintablePart(r.Path, r.Name, r.ContentType, r.Description, r.Disposition);
        break;
    case aeText:
        ok = WriteTextPart(r.Path, r.Name, r.ContentType, r.Description, r.Disposition);
        break;
    case aeUUEncode:
        ok = WriteUUEncodedPart(r.Path, r.Name, r.ContentType, r.Description, r.Disposition);
        break;
    default:
        return true;
    }
    if (!ok)
        DoMailInfo(skBadAttachment, r.Path);
    return ok;
}
