// The windows' font: "MS Sans Serif" at height -11, an 11-pixel em; where it
// is missing Qt falls back to a sans-serif font of that size.
#pragma once

#include <QFont>

inline QFont FormFont(bool bold)
{
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}
