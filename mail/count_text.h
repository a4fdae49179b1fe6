// A byte count's decimal text, kept up to date as the count grows.
#pragma once

#include <cstdint>
#include <string>

namespace mailwriter {

// A count that grows by small steps, kept as decimal text too: while the
// count keeps its number of digits, only the digits that changed are
// written, two at a time.
class TCountText {
public:
    const std::string& Text(std::uint64_t count)
    {
        if (count == value_ && !text_.empty())
            return text_;
        if (text_.empty() || count < value_ || count >= limit_)
            Format(count);
        else
            Rewrite(count);
        value_ = count;
        return text_;
    }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    void Format(std::uint64_t count)
    {
        text_ = std::to_string(count);
        // The first count with one digit more; none above 19 digits.
        limit_ = 1;
        for (std::size_t i = 0; i < text_.size() && limit_ != kNone; ++i)
            limit_ = limit_ <= kNone / 10 ? limit_ * 10 : kNone;
    }

    // The same number of digits as the text: the digits below the highest
    // one that differs from the last count's are written anew.
    void Rewrite(std::uint64_t count)
    {
        // Counts of files under 4 GiB take the cheaper 32-bit division.
        if (count <= ~std::uint32_t{0})
            RewriteDigits<std::uint32_t>(static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(value_));
        else
            RewriteDigits<std::uint64_t>(count, value_);
    }

    template <typename Number>
    void RewriteDigits(Number now, Number was)
    {
        static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                         "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                         "8081828384858687888990919293949596979899";
        char* digits = text_.data();
        std::size_t at = text_.size();
        for (; now != was; now /= 100, was /= 100) {
            if (at < 2) {
                digits[0] = static_cast<char>('0' + now);
                break;
            }
            at -= 2;
            digits[at] = kPairs[2 * (now % 100)];
            digits[at + 1] = kPairs[2 * (now % 100) + 1];
        }
    }

    std::string text_;
    std::uint64_t value_ = kNone;
    std::uint64_t limit_ = 0;
};

} // namespace mailwriter
