/*
 * Provides a widget that leaves its painting to a callback, and a bevelled panel filled from its
 * palette.
 */
#include "progress/paint_box.h"

#include <QPalette>

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void TPaintBox::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    if (OnPaint)
        OnPaint(canvas);
}

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    // Without this the colour from SetColor would not fill the panel.
    setAutoFillBackground(true);
}

void TPanel::SetColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}
