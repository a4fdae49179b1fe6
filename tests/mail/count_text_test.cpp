// The byte count's decimal text, advanced in place between reports.
#include "mail/writer_support.h"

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
    for (std::uint64_t n : counts)
        ASSERT_EQ(text.Text(n), std::to_string(n)) << n;
}

} // namespace
