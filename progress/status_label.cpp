/*
 * Draws a label's text itself, so that a line too wide for the label is shortened only on the
 * screen.
 */
#include "progress/status_label.h"

#include <QPainter>
#include <QStyle>

TStatusLabel::TStatusLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWordWrap(false);
}

void TStatusLabel::paintEvent(QPaintEvent*)
{
    // text() keeps the whole text; only the picture is cut.
    QPainter painter(this);
    const QRect area = contentsRect();
    // Cut anew at each paint, so the result follows the label's current width and font.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}
