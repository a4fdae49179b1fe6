// The byte count's decimal text, advanced in place between reports.
#include "mail/count_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(CountText, MatchesFreshFormattingAcrossCarriesAndJumps)
{
    mailwriter::TCountText text;
    std::uint64_t count = 0;
    // Steps of a base64 line past each new digit, then a repeat, a jump
    // back, a jump too far to advance and steps of other sizes.
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 2000; ++i)
        counts.push_back(count += 57);
    counts.push_back(count);
    counts.push_back(3);
    counts.push_back(0);
    counts.push_back(9);
    counts.push_back(10);
    counts.push_back(99999999999ULL);
    counts.push_back(100000000000ULL);
    counts.push_back(100000000000ULL + (1u << 20));
    counts.push_back(100000000000ULL + (1u << 20) + (1u << 20) + 1);
    counts.push_back(~std::uint64_t{0} - 1);
    counts.push_back(~std::uint64_t{0});
    // Single steps over every pair of low digits, at an odd and an even
    // number of digits.
    for (std::uint64_t n = 9990; n < 10300; ++n)
        counts.push_back(n);
    for (std::uint64_t n = 123450; n < 123750; ++n)
        counts.push_back(n);
    // Steps of a line across the largest 32-bit count.
    for (std::uint64_t n = 4294967295ULL - 57 * 20; n < 4294967295ULL + 57 * 20; n += 57)
        counts.push_back(n);
    for (std::uint64_t n : counts)
        ASSERT_EQ(text.Text(n), std::to_string(n)) << n;
}

TEST(CountText, TheLargestCountAtFirst)
{
    mailwriter::TCountText text;
    EXPECT_EQ(text.Text(~std::uint64_t{0}), std::to_string(~std::uint64_t{0}));
    EXPECT_EQ(text.Text(0), "0");
}

} // namespace
