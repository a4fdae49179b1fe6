/*
 * Computes where the parts of the progress window go and how large its client area must be, from
 * the texts and the parts switched on. It works downwards, with ch as the height used so far and
 * cw as the width needed so far. Whatever depends on the final width is set only after the last
 * part has had its chance to widen cw.
 */
#include "progress/layout.h"

#include <algorithm>

// A host name of 3, 7, 3 and 3 letters; an address of an 18-character local
// part with three "!" (the last at its end) and a domain of 6, 4 and 3.
const char* const kHostSample = " www.example.com.abc";
const char* const kDottedSample = " 199.199.199.199 ";
const char* const kAddressSample = " abcde!fghij!klmno!@domain.host.com";
const char* const kFileSample = " dddddddd.ddd";
const char* const kCounterSample = "99999999";

TSkrivoLayout LayOutProgressWindow(TSkrivoDialogOptions options, const TStrings& languageStrings,
                                   std::int32_t barWidth, std::int32_t barHeight, const TMeasureText& measure)
{
    TSkrivoLayout l;
    std::int32_t ch = 3;
    std::int32_t cw = 3;

    if (options.Contains(StatusText)) {
        const TSize t1 = measure(CheckedLine(languageStrings, 0) + kHostSample);
        const TSize t2 = measure(CheckedLine(languageStrings, 1) + kDottedSample);
        const TSize t3 = measure(CheckedLine(languageStrings, 2) + kAddressSample);
        const TSize t4 = measure(CheckedLine(languageStrings, 3) + kFileSample);
        const std::int32_t wmax = std::max({0, t1.cx, t2.cx, t3.cx, t4.cx});
        // The height comes from the last sample alone, which relies on measure giving the same
        // height for each line. The width is provisional: it feeds cw and is replaced at the end.
        l.Status = {true, 0, ch, wmax + 6, t4.cy + 6};
        ch += l.Status.Height;
        cw = l.Status.Width + 6;
    }

    if (options.Contains(StatusBar)) {
        l.Panel1.Visible = true;
        l.Panel1.Top = ch;
        l.Panel1.Width = barWidth;
        l.Panel1.Height = barHeight;
        ch += barHeight + 3;
        if (cw < l.Panel1.Width + 6)
            cw = l.Panel1.Width + 6;
    } else {
        // A hidden bar keeps its size, which the caller still uses, but adds nothing to ch or cw.
        l.Panel1.Width = barWidth;
        l.Panel1.Height = barHeight;
    }

    const bool hasCounter = options.Contains(ByteCounter);
    const bool hasButton = options.Contains(CancelButton);
    if (hasCounter) {
        const TSize c = measure(kCounterSample);
        l.counter = {true, 3, ch + 3, c.cx + 6, c.cy};
        // With a button, both share one row and the button's height advances ch instead.
        if (!hasButton)
            ch += c.cy + 6;
    }

    if (hasButton) {
        l.CancelCaption = CheckedLine(languageStrings, 5);
        const TSize b = measure(l.CancelCaption);
        l.cancel.Visible = true;
        l.cancel.Width = b.cx + 16;
        l.cancel.Height = b.cy + 10;
        l.cancel.Top = hasCounter ? l.counter.Top : ch + 3;
        ch += l.cancel.Height + 3;
    }

    if (hasCounter && hasButton) {
        // The 12 is a margin of 3 at either side and a gap of 6. A counter of 54 and a button of
        // 60 need 126: the counter ends at 57 and the button starts at 63.
        if (cw < l.cancel.Width + l.counter.Width + 12)
            cw = l.cancel.Width + l.counter.Width + 12;
        l.cancel.Left = cw - l.cancel.Width - 3;
    } else if (hasCounter) {
        if (cw < l.counter.Width + 6)
            cw = l.counter.Width + 6;
        l.counter.Left = (cw - l.counter.Width) / 2;
    } else if (hasButton) {
        if (cw < l.cancel.Width + 6)
            cw = l.cancel.Width + 6;
        l.cancel.Left = (cw - l.cancel.Width) / 2;
    }

    // Only now is cw final. With a line height of 13, a bar height of 18 and all parts on, ch runs
    // 3, 22, 43, 69 and ends at 72.
    l.Status.Width = cw;
    l.Panel1.Left = (cw - l.Panel1.Width) / 2;
    ch += 3;

    l.ClientWidth = cw;
    l.ClientHeight = ch;
    return l;
}
