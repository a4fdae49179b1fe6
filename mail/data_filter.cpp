#include "mail/data_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first CR or LF in [p, end), or end. Base64 sends a 76-character line
// per call: one pass over it for both bytes instead of one for each.
const char* FindLineEnd(const char* p, const char* end)
{
#if defined(__SSE2__)
    const std::size_t length = static_cast<std::size_t>(end - p);
    if (length >= 16) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        auto ends = [&](const char* at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        };
        const char* last = end - 16;
        for (; p < last; p += 16)
            if (unsigned m = ends(p))
                return p + __builtin_ctz(m);
        // The last 16 bytes, overlapping what was searched already.
        if (unsigned m = ends(last))
            return last + __builtin_ctz(m);
        return end;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

} // namespace

void TDataFilter::Apply(const char* data, std::size_t length, std::string& out)
{
    out.reserve(out.size() + length + 2);
    const char* p = data;
    const char* const end = data + length;
    while (p < end) {
        char c = *p;
        if (afterCR_) {
            afterCR_ = false;
            if (c == '\n') {
                ++p;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            atLineStart_ = true;
            afterCR_ = c == '\r';
            ++p;
            continue;
        }
        if (atLineStart_ && c == '.')
            out += '.';
        atLineStart_ = false;
        // The rest of the line up to the next CR or LF goes out as it is;
        // *p is no line end, so the span holds at least that byte.
        const char* lineEnd = FindLineEnd(p + 1, end);
        // A line that ends in CR LF, as nearly every one does, goes out in
        // one piece with its line end.
        if (end - lineEnd >= 2 && lineEnd[0] == '\r' && lineEnd[1] == '\n') {
            out.append(p, static_cast<std::size_t>(lineEnd + 2 - p));
            atLineStart_ = true;
            p = lineEnd + 2;
            continue;
        }
        out.append(p, static_cast<std::size_t>(lineEnd - p));
        p = lineEnd;
    }
}
