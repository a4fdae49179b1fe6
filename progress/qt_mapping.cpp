/*
 * Translates colours, fonts, border styles and message texts into Qt's types. The functions keep
 * no state; system colours are looked up in the application palette at each call, so a later
 * palette change shows only when a colour is converted again.
 */
#include "progress/qt_mapping.h"

#include "mail/charset.h"

#include <QGuiApplication>
#include <QPalette>

QColor ToQColor(TColor color)
{
    // The top bit marks a system colour; one not listed here takes the Window role.
    if (color & 0x80000000u) {
        const QPalette palette = QGuiApplication::palette();
        switch (color) {
        case clWindowText:
            return palette.color(QPalette::WindowText);
        case clBtnFace:
            return palette.color(QPalette::Button);
        default:
            return palette.color(QPalette::Window);
        }
    }
    // Red is in the lowest byte: 0x00FF8000 becomes red 0, green 128, blue 255.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

QFont ToQFont(const TFont& font)
{
    QFont f(Latin1(font.Name));
    f.setStyleHint(QFont::SansSerif);
    // Both heights become the pixel size: the em size for a character
    // height, close enough for a cell height.
    if (font.Height != 0)
        f.setPixelSize(font.Height < 0 ? -font.Height : font.Height);
    f.setBold(font.Style.Contains(fsBold));
    f.setItalic(font.Style.Contains(fsItalic));
    f.setUnderline(font.Style.Contains(fsUnderline));
    f.setStrikeOut(font.Style.Contains(fsStrikeOut));
    return f;
}

Qt::WindowFlags BorderFlags(TFormBorderStyle style)
{
    // CustomizeWindowHint drops the default title-bar hints, so only the title remains.
    const Qt::WindowFlags titled = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    switch (style) {
    case bsNone:
        return Qt::Dialog | Qt::FramelessWindowHint;
    case bsSingle:
    case bsSizeable:
        return Qt::Window | titled;
    case bsToolWindow:
    case bsSizeToolWin:
        return Qt::Tool | titled;
    case bsDialog:
        break;
    }
    return Qt::Dialog | titled;
}

bool IsSizeable(TFormBorderStyle style)
{
    return style == bsSizeable || style == bsSizeToolWin;
}

QString Shown(const std::string& text, const std::string& charset)
{
    // The name is compared without regard to case; any other charset, even an empty one, reads
    // each byte as one character.
    if (QString::fromStdString(charset).compare(QLatin1String(kCharsetUtf8), Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return Latin1(text);
}
