// The arithmetic behind what the progress window shows.
#pragma once

#include <cstdint>
#include <string>

// Width in pixels of the bar on a box `boxWidth` wide: boxWidth × position ÷
// total, truncated, the product in 64 bits. 0 for a total of 0, which draws
// nothing. May exceed the box or be negative; the drawing clips it.
std::int64_t BarWidth(std::int32_t boxWidth, std::int32_t position, std::int32_t total);

// BarWidth clamped to what can be seen: 0 when nothing is drawn, the box's
// width + 1 for a bar whose right outline lies beyond the box. Equal values
// give equal pictures.
std::int32_t VisibleBarWidth(std::int32_t boxWidth, std::int32_t position, std::int32_t total);

// The positions that give the same VisibleBarWidth as `visible` for this
// box and total, both ends included, so that a caller can skip the
// arithmetic while the position stays inside. Only for a positive box and
// total; otherwise an empty range (Low > High).
struct TBarRange {
    std::int64_t Low = 1;
    std::int64_t High = 0;
    bool Contains(std::int64_t position) const { return position >= Low && position <= High; }
};
TBarRange SamePictureRange(std::int32_t boxWidth, std::int32_t total, std::int32_t visible);


// The mail component's count texts (plain decimal digits); 0 for anything
// else, and for a value beyond 32 bits.
std::int32_t CountValue(const std::string& text);

// Length of a list's whole text, every line followed by CR LF.
std::int32_t TextLength(const class TStrings& lines);
