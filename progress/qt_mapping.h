// Where the window library's values meet Qt: colours, fonts, border styles
// and 8-bit texts.
#pragma once

#include "progress/graphics.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <string>

// System colours take the application palette's matching role.
QColor ToQColor(TColor color);
// The family falls back to a sans-serif font when it is not installed.
QFont ToQFont(const TFont& font);
// Window flags for the style; no title-bar buttons, no system menu.
Qt::WindowFlags BorderFlags(TFormBorderStyle style);
bool IsSizeable(TFormBorderStyle style);

inline QString Latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A text of a message in `charset` as shown: UTF-8 for "UTF-8", else
// ISO-8859-1.
QString Shown(const std::string& text, const std::string& charset);
