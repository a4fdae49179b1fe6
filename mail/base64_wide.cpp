// Eight groups per step: each 128-bit lane takes 12 bytes, spreads every
// group over a 32-bit word, cuts the four 6-bit values out with two
// multiplies and turns them into the alphabet with one table of offsets.
// A run of at least 10 groups is done whole, its end by steps that overlap
// the ones before.
#include "mail/base64_wide.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace {

constexpr std::size_t kStepGroups = 8;
// A step loads 16 bytes at the second lane's start (byte 12): 28 in all.
constexpr std::size_t kStepReach = 28;

// Group b0 b1 b2 becomes the word b1 b0 b2 b1, so that each value sits
// inside one 16-bit half; `at` is where a lane's 12 bytes begin in its 16.
__attribute__((target("avx2"))) inline __m256i Spread(__m256i bytes, char at)
{
    const char a = at;
    return _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(a + 1, a, a + 2, a + 1, a + 4, a + 3, a + 5, a + 4, a + 7, a + 6, a + 8, a + 7,
                                a + 10, a + 9, a + 11, a + 10, a + 1, a, a + 2, a + 1, a + 4, a + 3, a + 5, a + 4,
                                a + 7, a + 6, a + 8, a + 7, a + 10, a + 9, a + 11, a + 10));
}

__attribute__((target("avx2"))) inline __m256i SixBitValues(__m256i spread)
{
    // First and third values: shifted down by 10 and 6 bits.
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
    // Second and fourth values: shifted up by 4 and 8 bits.
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)),
                                          _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(ac, bd);
}

__attribute__((target("avx2"))) inline __m256i Alphabet(__m256i values)
{
    // Offset index: 0 for A-Z, 1 for a-z, 2..11 for the digits, 12 for '+',
    // 13 for '/'.
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i offsets = _mm256_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63,
                                             0, 0, 'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63,
                                             0, 0);
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
}

// Eight groups from two 16-byte loads, one per lane, the lane's 12 bytes
// from `at` on.
__attribute__((target("avx2"))) inline void Step(const unsigned char* low, const unsigned char* high, char at,
                                                 char* out)
{
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Alphabet(SixBitValues(Spread(bytes, at))));
}

__attribute__((target("avx2"))) std::size_t Avx2Groups(const unsigned char* in, std::size_t groups, char* out)
{
    for (std::size_t g = 0; g < groups; g += kStepGroups) {
        // The last steps are pulled back to end with the input; what they
        // overlap is written twice with the same characters.
        const std::size_t first = std::min(g, groups - kStepGroups);
        const unsigned char* from = in + 3 * first;
        if ((groups - first) * 3 >= kStepReach)
            Step(from, from + 12, 0, out + 4 * first);
        else
            Step(from - 4, from + 8, 4, out + 4 * first); // loads end where the input does
    }
    return groups;
}

__attribute__((target("avx2"))) void Avx2Lines(const unsigned char* in, std::size_t lines, std::size_t groups,
                                                char* out)
{
    for (std::size_t l = 0; l < lines; ++l, in += 3 * groups, out += 4 * groups + 2) {
        Avx2Groups(in, groups, out);
        out[4 * groups] = '\r';
        out[4 * groups + 1] = '\n';
    }
}

// Asked once: the processor does not change under the process.
bool WideFor(std::size_t groups)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && groups * 3 >= kStepReach;
}

} // namespace

namespace mailenc {

std::size_t Base64WideGroups(const unsigned char* in, std::size_t groups, char* out)
{
    if (!WideFor(groups))
        return 0;
    return Avx2Groups(in, groups, out);
}

std::size_t Base64WideLines(const unsigned char* in, std::size_t lines, std::size_t groups, char* out)
{
    if (!WideFor(groups))
        return 0;
    Avx2Lines(in, lines, groups, out);
    return lines;
}

} // namespace mailenc

#else

namespace mailenc {

std::size_t Base64WideGroups(const unsigned char*, std::size_t, char*) { return 0; }
std::size_t Base64WideLines(const unsigned char*, std::size_t, std::size_t, char*) { return 0; }

} // namespace mailenc

#endif
