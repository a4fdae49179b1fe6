// The block encoders and the two writer operations built on them.
#include "mail/base64_wide.h"
#include "mail/encoding_steps.h"
#include "mail/message_writer.h"
#include "mail/writer_support.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
using mailwriter::kHexDigits;

// Two base64 characters for every 12-bit value: a 3-byte group is two
// lookups instead of four shifts and masks and four lookups.
struct Base64Pairs {
    char pair[4096][2];
};
constexpr Base64Pairs MakeBase64Pairs()
{
    Base64Pairs t{};
    for (int v = 0; v < 4096; ++v) {
        t.pair[v][0] = kBase64Alphabet[v >> 6];
        t.pair[v][1] = kBase64Alphabet[v & 63];
    }
    return t;
}
constexpr Base64Pairs kBase64Pairs = MakeBase64Pairs();

// Each byte's quoted-printable text ("=XX" or the byte itself) and length:
// copying four bytes and advancing by the length needs no branch per byte,
// which matters for binary files, where escapes come at random.
struct QpCode {
    char text[4];
    std::uint8_t length;
};
constexpr std::array<QpCode, 256> MakeQpCodes()
{
    std::array<QpCode, 256> t{};
    for (int b = 0; b < 256; ++b) {
        auto& c = t[static_cast<std::size_t>(b)];
        if (b <= 32 || b == '=' || b >= 127) {
            c = {{'=', kHexDigits[b >> 4], kHexDigits[b & 15], 0}, 3};
        } else {
            c = {{static_cast<char>(b), 0, 0, 0}, 1};
        }
    }
    return t;
}
constexpr std::array<QpCode, 256> kQpCodes = MakeQpCodes();

// The text form's code of each byte; CR is decided apart.
constexpr std::array<QpCode, 256> MakeQpTextCodes()
{
    std::array<QpCode, 256> t = MakeQpCodes();
    for (int b = 32; b < 127; ++b)
        if (b != '=')
            t[static_cast<std::size_t>(b)] = {{static_cast<char>(b), 0, 0, 0}, 1};
    t['\t'] = {{'\t', 0, 0, 0}, 1};
    return t;
}
constexpr std::array<QpCode, 256> kQpTextCodes = MakeQpTextCodes();

// Of the 8 bytes at `in`, a mark in the top bit of each that the text
// form escapes or decides apart: all but 32 to 126 without "=". Tab, though
// written as itself, is left to the byte-wise path. Every sum stays within
// its byte, so each byte's mark is exact.
inline std::uint64_t SpecialMarks(const unsigned char* in)
{
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word); // the first byte lowest
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x80 * kOnes;
    const std::uint64_t low = word & ~kHigh;
    const std::uint64_t atLeast32 = low + 0x60 * kOnes;
    const std::uint64_t notEquals = (low ^ ('=' * kOnes)) + 0x7F * kOnes;
    const std::uint64_t not127 = (low ^ (0x7F * kOnes)) + 0x7F * kOnes;
    return (word | ~(atLeast32 & notEquals & not127)) & kHigh;
}

// How many of the 8 bytes at `in`, from the first, are plain.
inline std::size_t PlainRun(const unsigned char* in)
{
    return static_cast<std::size_t>(std::countr_zero(SpecialMarks(in))) / 8; // 8 when none
}

inline char* LineEnd(char* out)
{
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}

// RFC 2045: 76 characters a line, the "=" of a soft break included.
constexpr std::int32_t kQpTextLine = 76;

// One code, behind a soft break when it would take the line past its width.
inline char* QpTextCode(const QpCode& code, std::int32_t& length, char* out)
{
    if (length + code.length > kQpTextLine - 1) {
        std::memcpy(out, "=\r\n", 3);
        out += 3;
        length = 0;
    }
    std::memcpy(out, code.text, 4);
    length += code.length;
    return out + code.length;
}

// A hard line break. A blank or tab that ends the line goes escaped: it
// was written as itself, so it is rewritten as its escape, behind a soft
// break when the escape does not fit. `start` is where this step's output
// begins; a blank before it was held back, never written.
inline char* BreakLine(const char* start, std::int32_t& length, char* out)
{
    if (out > start && (out[-1] == ' ' || out[-1] == '\t')) {
        const auto b = static_cast<unsigned char>(out[-1]);
        if (length + 2 > kQpTextLine - 1) {
            out[-1] = '=';
            out = LineEnd(out);
            length = 1;
            *out++ = '=';
        } else {
            out[-1] = '=';
        }
        *out++ = kHexDigits[b >> 4];
        *out++ = kHexDigits[b & 15];
        length += 2;
    }
    length = 0;
    return LineEnd(out);
}

// The byte at `i` of the text form, one that is not plain or any near the
// end of the block; returns where the next byte begins. A CR that ends the
// block is left undecided in `cr`.
inline std::size_t QpTextByte(const unsigned char* in, std::size_t i, std::size_t count, const char* start,
                              std::int32_t& length, bool& cr, char*& out)
{
    const unsigned char b = in[i];
    if (b != '\r') {
        out = QpTextCode(kQpTextCodes[b], length, out);
    } else if (i + 1 == count) {
        cr = true;
    } else if (in[i + 1] == '\n') {
        out = BreakLine(start, length, out);
        return i + 2;
    } else {
        out = QpTextCode(kQpCodes['\r'], length, out);
    }
    return i + 1;
}

inline char UUChar(unsigned v) { return static_cast<char>(32 + v); }

inline char* UUGroup(const unsigned char* g, char* out)
{
    out[0] = UUChar(g[0] >> 2);
    out[1] = UUChar(((g[0] & 3u) << 4) + (g[1] >> 4));
    out[2] = UUChar(((g[1] & 15u) << 2) + (g[2] >> 6));
    out[3] = UUChar(g[2] & 63u);
    return out + 4;
}

} // namespace

namespace mailenc {

char* Base64Lines(const unsigned char* in, std::size_t lines, std::size_t groups, char* out)
{
    if (Base64WideLines(in, lines, groups, out) == lines)
        return out + lines * (4 * groups + 2);
    for (std::size_t l = 0; l < lines; ++l, in += 3 * groups) {
        out = Base64Groups(in, groups, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    return out;
}

char* Base64Groups(const unsigned char* in, std::size_t groups, char* out)
{
    const std::size_t wide = Base64WideGroups(in, groups, out);
    in += 3 * wide;
    out += 4 * wide;
    groups -= wide;
    // Two groups at a time from one 8-byte load (the two bytes past them are
    // read but not used, so the last two groups take the plain path).
    std::size_t g = 0;
    for (; g + 2 < groups; g += 2, in += 6, out += 8) {
        std::uint64_t word;
        std::memcpy(&word, in, 8);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        const std::uint64_t v = word >> 16; // the 6 bytes, first byte highest
        std::memcpy(out, kBase64Pairs.pair[(v >> 36) & 0xFFF], 2);
        std::memcpy(out + 2, kBase64Pairs.pair[(v >> 24) & 0xFFF], 2);
        std::memcpy(out + 4, kBase64Pairs.pair[(v >> 12) & 0xFFF], 2);
        std::memcpy(out + 6, kBase64Pairs.pair[v & 0xFFF], 2);
    }
    for (; g < groups; ++g, in += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, kBase64Pairs.pair[v >> 12], 2);
        std::memcpy(out + 2, kBase64Pairs.pair[v & 0xFFF], 2);
    }
    return out;
}

char* Base64Tail(const unsigned char* in, std::size_t count, char* out)
{
    const unsigned b0 = in[0];
    const unsigned b1 = count == 2 ? in[1] : 0;
    out[0] = kBase64Alphabet[b0 >> 2];
    out[1] = kBase64Alphabet[((b0 & 3u) << 4) + (b1 >> 4)];
    out[2] = count == 2 ? kBase64Alphabet[(b1 & 15u) << 2] : '=';
    out[3] = '=';
    return out + 4;
}

char* QuotedPrintableStep(const unsigned char* in, std::size_t count, std::int32_t& lineLength, char* out)
{
    std::int32_t length = lineLength;
    for (std::size_t i = 0; i < count; ++i) {
        const QpCode& code = kQpCodes[in[i]];
        std::memcpy(out, code.text, 4);
        out += code.length;
        length += code.length;
        if (length > 70) {
            length = 0;
            *out++ = '=';
            out = LineEnd(out);
        }
    }
    lineLength = length;
    return out;
}

char* QuotedPrintableTextStep(const unsigned char* in, std::size_t count, TQpTextState& s, char* out)
{
    // The state in locals: the output could alias it, which would keep
    // every byte's update in memory.
    std::int32_t length = s.lineLength;
    const char* const start = out;
    // Blanks and tabs are written as themselves and escaped afterwards when
    // a line break follows; only one that ends the block (or comes right
    // before a CR that does) waits for the next.
    if (count == 0)
        return out;
    std::size_t i = 0;
    bool cr = s.cr;
    if (s.held != 0) {
        const bool breaks = cr && in[0] == '\n';
        out = QpTextCode(QpCode{{s.held, 0, 0, 0}, 1}, length, out);
        if (breaks) {
            out = BreakLine(start, length, out);
            cr = false;
            i = 1;
        }
    }
    if (cr && i < count) {
        cr = false;
        if (in[i] == '\n') {
            out = BreakLine(start, length, out);
            ++i;
        } else {
            out = QpTextCode(kQpCodes['\r'], length, out);
        }
    }
    constexpr auto kWidth = static_cast<std::size_t>(kQpTextLine - 1);
    while (i < count) {
        if (count - i < 8) {
            i = QpTextByte(in, i, count, start, length, cr, out);
            continue;
        }
        // Eight bytes are copied at once and as many kept as are plain and
        // fit on the line; the buffer's bound leaves room for the rest.
        const std::size_t plain = PlainRun(in + i);
        const std::size_t take = std::min(plain, kWidth - static_cast<std::size_t>(length));
        std::memcpy(out, in + i, 8);
        out += take;
        i += take;
        length += static_cast<std::int32_t>(take);
        if (take < plain) {
            // The line is full and a plain byte follows.
            std::memcpy(out, "=\r\n", 3);
            out += 3;
            length = 0;
        } else if (take < 8) {
            i = QpTextByte(in, i, count, start, length, cr, out);
        }
    }
    s.held = 0;
    const bool blankLast = !cr ? in[count - 1] == ' ' || in[count - 1] == '\t'
                               : out > start && (out[-1] == ' ' || out[-1] == '\t');
    if (blankLast) {
        // Written last and as itself: taken back to wait.
        s.held = out[-1];
        --out;
        --length;
    }
    s.lineLength = length;
    s.cr = cr;
    return out;
}

char* QuotedPrintableTextEnd(TQpTextState& s, char* out)
{
    // Before a lone CR a blank stands for itself; at the very end it is escaped.
    if (s.held != 0)
        out = QpTextCode(s.cr ? QpCode{{s.held, 0, 0, 0}, 1} : kQpCodes[static_cast<unsigned char>(s.held)],
                         s.lineLength, out);
    if (s.cr)
        out = QpTextCode(kQpCodes['\r'], s.lineLength, out);
    s.held = 0;
    s.cr = false;
    return out;
}

char* UUEncodeLines(const unsigned char* in, std::size_t count, char* out)
{
    const std::size_t fullLines = count / 45;
    for (std::size_t l = 0; l < fullLines; ++l) {
        *out++ = UUChar(45);
        for (int g = 0; g < 15; ++g, in += 3)
            out = UUGroup(in, out);
        out = LineEnd(out);
    }
    const std::size_t rest = count % 45;
    if (rest == 0)
        return out;
    *out++ = UUChar(static_cast<unsigned>(rest));
    for (std::size_t g = 0; g < rest / 3; ++g, in += 3)
        out = UUGroup(in, out);
    if (const std::size_t odd = count % 3; odd != 0) {
        unsigned char last[3] = {0, 0, 0};
        std::memcpy(last, in, odd);
        out = UUGroup(last, out);
    }
    return LineEnd(out);
}

} // namespace mailenc

namespace {

// Encodes into a stack buffer when the block is of the usual size, so the
// body and the parts encode without touching the heap.
template <std::size_t StackBytes, typename Encode>
void EncodeAndSend(TMessageSink& sink, std::size_t bound, Encode encode)
{
    std::array<char, StackBytes> local;
    std::string large;
    char* out = local.data();
    if (bound > local.size()) {
        large.resize(bound);
        out = large.data();
    }
    char* end = encode(out);
    // Text may leave all it read waiting for what follows.
    if (end != out)
        sink.Buffer(out, static_cast<std::int32_t>(end - out));
}

} // namespace

void TMessageWriter::EncodeQuotedPrintable(const char* bytes, std::int32_t count)
{
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    EncodeAndSend<mailenc::QuotedPrintableBound(2048)>(sink_, mailenc::QuotedPrintableBound(n), [&](char* out) {
        return mailenc::QuotedPrintableStep(reinterpret_cast<const unsigned char*>(bytes), n, QPLineLength, out);
    });
}

void TMessageWriter::EncodeQuotedPrintableText(const char* bytes, std::size_t count)
{
    EncodeAndSend<mailenc::QuotedPrintableTextBound(2048)>(sink_, mailenc::QuotedPrintableTextBound(count),
                                                            [&](char* out) {
        return mailenc::QuotedPrintableTextStep(reinterpret_cast<const unsigned char*>(bytes), count, qpText_,
                                                out);
    });
}

void TMessageWriter::EndQuotedPrintableText()
{
    char out[16];
    char* end = mailenc::QuotedPrintableTextEnd(qpText_, out);
    if (end != out)
        sink_.Buffer(out, static_cast<std::int32_t>(end - out));
}

void TMessageWriter::UUEncodeBlock(const char* bytes, std::int32_t count)
{
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    EncodeAndSend<mailenc::UUEncodeBound(1800)>(sink_, mailenc::UUEncodeBound(n), [&](char* out) {
        return mailenc::UUEncodeLines(reinterpret_cast<const unsigned char*>(bytes), n, out);
    });
}
