/*
 * Does the integer arithmetic for the progress bar and the counts, without any state.
 * VisibleBarWidth clamps what BarWidth yields, and SamePictureRange inverts that result into the
 * positions that would draw the same bar.
 */
#include "progress/display.h"

#include "platform/classes.h"

#include <algorithm>
#include <limits>

std::int64_t BarWidth(std::int32_t boxWidth, std::int32_t position, std::int32_t total)
{
    if (total == 0)
        return 0;
    // Widened before the multiplication: 200 × 20,000,000 would not fit in 32 bits.
    return static_cast<std::int64_t>(boxWidth) * position / total;
}

std::int32_t VisibleBarWidth(std::int32_t boxWidth, std::int32_t position, std::int32_t total)
{
    const std::int64_t w = BarWidth(boxWidth, position, total);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(w, 0, std::max(boxWidth, 0) + 1));
}

namespace {

// The least position p >= 0 with boxWidth × p >= v × total.
std::int64_t FirstReaching(std::int64_t boxWidth, std::int64_t total, std::int64_t v)
{
    // Division rounded up, for a positive box and a v × total of at least 0.
    return (v * total + boxWidth - 1) / boxWidth;
}

} // namespace

TBarRange SamePictureRange(std::int32_t boxWidth, std::int32_t total, std::int32_t visible)
{
    TBarRange r;
    if (boxWidth <= 0 || total <= 0 || visible < 0 || visible > boxWidth + 1)
        return r;
    // The ends are open because clamping folds negative positions into 0 and far ones into
    // boxWidth + 1. For a box of 10, a total of 100 and visible 3, the range is 30 to 39.
    r.Low = visible == 0 ? std::numeric_limits<std::int64_t>::min() : FirstReaching(boxWidth, total, visible);
    r.High = visible == boxWidth + 1 ? std::numeric_limits<std::int64_t>::max()
                                     : FirstReaching(boxWidth, total, visible + 1) - 1;
    return r;
}

std::int32_t CountValue(const std::string& text)
{
    // Called for every progress event: a plain loop over at most ten digits.
    if (text.empty() || text.size() > 10)
        return 0;
    // Ten digits cannot overflow 64 bits; 2147483648 is the first value to give 0.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(value);
}

std::int32_t TextLength(const TStrings& lines)
{
    std::int64_t n = 0;
    for (int i = 0; i < lines.Count(); ++i)
        n += static_cast<std::int64_t>(lines[i].size()) + 2;
    return static_cast<std::int32_t>(n);
}
