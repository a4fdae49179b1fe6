// Colours, fonts and window border styles of the window library, as plain
// values. Qt meets them only in qt_mapping.h.
#pragma once

#include <cstdint>
#include <string>

// 0x00BBGGRR; values with the top bit set name system colours.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x00000000;
constexpr TColor clBlue = 0x00FF0000;
constexpr TColor clSilver = 0x00C0C0C0;
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clBtnFace = 0x8000000F;

enum TFontStyle : std::uint8_t { fsBold = 0, fsItalic = 1, fsUnderline = 2, fsStrikeOut = 3 };

// Set of TFontStyle, bit n for value n.
struct TFontStyles {
    std::uint8_t bits = 0;
    constexpr bool Contains(TFontStyle s) const { return (bits >> s) & 1u; }
    constexpr void Include(TFontStyle s) { bits = static_cast<std::uint8_t>(bits | (1u << s)); }
    constexpr void Exclude(TFontStyle s) { bits = static_cast<std::uint8_t>(bits & ~(1u << s)); }
    friend constexpr bool operator==(TFontStyles, TFontStyles) = default;
};

// A negative Height is the character height in pixels (the em size); a
// positive one the cell height; 0 the platform's default size.
struct TFont {
    std::string Name = "MS Sans Serif";
    std::int32_t Height = -11;
    TColor Color = clWindowText;
    TFontStyles Style;
    friend bool operator==(const TFont&, const TFont&) = default;
};

enum TFormBorderStyle : std::uint8_t {
    bsNone = 0,
    bsSingle = 1,
    bsSizeable = 2,
    bsDialog = 3,
    bsToolWindow = 4,
    bsSizeToolWin = 5,
};

struct TSize {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
    friend constexpr bool operator==(TSize, TSize) = default;
};
