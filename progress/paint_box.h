// The window library's panel with a raised bevel and its paint box: a
// widget that paints only through its OnPaint handler.
#pragma once

#include <QFrame>
#include <QPainter>
#include <QWidget>

#include <functional>

class TPaintBox : public QWidget {
public:
    explicit TPaintBox(QWidget* parent);
    // Called with a painter on the box, from Qt's paint events and from
    // Repaint; the box itself paints nothing (its parent shows through).
    std::function<void(QPainter& canvas)> OnPaint;
    // Draws at once, without waiting for the next pass of the event loop.
    void Repaint() { repaint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A panel whose colour fills it inside a 1-pixel raised outer bevel.
class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent);
    void SetColor(const QColor& color);
};
