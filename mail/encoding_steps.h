// Block encoders for attachment parts and the message body. Each takes one
// block of input and writes its encoding at `out`, returning the end of what
// it wrote; what must carry over from one block to the next (the position in
// a quoted-printable line) is handed in by the caller. The bound helpers give
// the worst-case output size, so a caller can encode a block into a buffer of
// its own and send it with one call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mailenc {

// Base64 of `groups` whole 3-byte groups: 4 characters each, no line breaks.
char* Base64Groups(const unsigned char* in, std::size_t groups, char* out);
// `lines` lines of `groups` whole groups each, every one followed by CR LF.
char* Base64Lines(const unsigned char* in, std::size_t lines, std::size_t groups, char* out);
// The padded last group of 1 or 2 bytes: 4 characters.
char* Base64Tail(const unsigned char* in, std::size_t count, char* out);

// Every byte of 32 or less, "=" and 127 or more becomes "=XX"; after the byte
// that takes the line past 70 characters comes the soft break "=" CR LF.
// A line breaks at most once per 24 input bytes (the first break may come at
// once when the carried line is nearly full). The encoder writes each byte's
// text four bytes at a time, so the buffer needs one byte more.
constexpr std::size_t QuotedPrintableBound(std::size_t count) { return 3 * count + 3 * (count / 24 + 1) + 1; }
char* QuotedPrintableStep(const unsigned char* in, std::size_t count, std::int32_t& lineLength, char* out);

// Quoted-printable of text (RFC 2045 6.7): CR LF is a line break, blank and
// tab stand for themselves except before a line break, a lone CR or LF, "="
// and every other byte outside 33 to 126 is escaped, and a soft break keeps
// every line to 76 characters. A blank, tab or CR at the end of a block waits
// in the state for what follows; QuotedPrintableTextEnd writes it at the end
// of the text. Plain bytes are copied eight at a time, a few past those it
// keeps; the bound leaves room for them.
struct TQpTextState {
    std::int32_t lineLength = 0;
    char held = 0;   // a blank or tab not yet written, or 0
    bool cr = false; // a CR not yet written
};
constexpr std::size_t QuotedPrintableTextBound(std::size_t count) { return 4 * count + 16; }
char* QuotedPrintableTextStep(const unsigned char* in, std::size_t count, TQpTextState& state, char* out);
char* QuotedPrintableTextEnd(TQpTextState& state, char* out);

// Uuencoded lines of 45 bytes ("M" + 60 characters + CR LF); a short last line
// pads its last group with zero bytes.
constexpr std::size_t UUEncodeBound(std::size_t count) { return (count / 45 + 1) * 63; }
char* UUEncodeLines(const unsigned char* in, std::size_t count, char* out);

} // namespace mailenc
