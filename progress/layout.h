// The progress window's layout: client size and the place of each control,
// computed from the options and measured sample texts. Plain values, so the
// arithmetic is tested without a window.
#pragma once

#include "progress/Skdialog.h"

#include <cstdint>
#include <functional>

struct TControlBox {
    bool Visible = false;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

struct TSkrivoLayout {
    std::int32_t ClientWidth = 0;
    std::int32_t ClientHeight = 0;
    TControlBox Status;
    TControlBox Panel1;
    TControlBox counter;
    TControlBox cancel;
    std::string CancelCaption;
};

using TMeasureText = std::function<TSize(const std::string& text)>;

// Reads LanguageStrings lines 1 to 4 with StatusText and line 6 with
// CancelButton; throws EStringListError when one is missing.
TSkrivoLayout LayOutProgressWindow(TSkrivoDialogOptions options, const TStrings& languageStrings,
                                   std::int32_t barWidth, std::int32_t barHeight, const TMeasureText& measure);

// The layout's sample texts after their LanguageStrings lines.
extern const char* const kHostSample;
extern const char* const kAddressSample;
extern const char* const kDottedSample;
extern const char* const kFileSample;
extern const char* const kCounterSample;
