#include "mail/charset.h"

#include "mail/latin1.h"

namespace {

// Walks UTF-8 text as runs that ISO-8859-1 holds: `run` gets each run's
// Latin-1 bytes, `other` each character beyond Latin-1 or each byte that is
// no UTF-8 (with whether it was well-formed). Stops early when a callback
// returns false.
template <typename Run, typename Other>
bool Walk(std::string_view text, Run run, Other other)
{
    std::string latin1;
    ConversionError error;
    while (!Utf8ToLatin1(text, latin1, error)) {
        // What came before the offset converts; the output of the failed
        // call is unspecified.
        ConversionError none;
        Utf8ToLatin1(text.substr(0, error.offset), latin1, none);
        const bool beyondLatin1 = error.kind == ConversionError::NotLatin1;
        if (!run(latin1) || !other(beyondLatin1))
            return false;
        const std::size_t skip = beyondLatin1 ? Utf8SequenceLength(static_cast<unsigned char>(text[error.offset])) : 1;
        text.remove_prefix(error.offset + skip);
    }
    return run(latin1);
}

} // namespace

bool IsUtf8(std::string_view text)
{
    return Walk(text, [](std::string_view) { return true; }, [](bool wellFormed) { return wellFormed; });
}

bool FitsLatin1(std::string_view utf8)
{
    std::string out;
    ConversionError error;
    return Utf8ToLatin1(utf8, out, error);
}

const char* MessageCharset(const std::vector<std::string_view>& utf8Texts)
{
    for (std::string_view text : utf8Texts)
        if (!FitsLatin1(text))
            return kCharsetUtf8;
    return kCharsetLatin1;
}

std::string InCharset(std::string_view utf8, std::string_view charset)
{
    if (charset != kCharsetLatin1)
        return std::string(utf8);
    std::string out;
    Walk(
        utf8,
        [&](std::string_view run) {
            out += run;
            return true;
        },
        [&](bool) {
            out += '?';
            return true;
        });
    return out;
}
