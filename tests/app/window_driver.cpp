/*
 * Plays the user through an application-wide event filter and a 10 ms timer, which also fires
 * inside modal loops. The filter reports windows as they are shown; a tick either answers a
 * visible message box or calls onTick.
 */
#include "window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QTextDocumentFragment>

WindowDriver::WindowDriver()
{
    QApplication::instance()->installEventFilter(this);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(10);
}

WindowDriver::~WindowDriver()
{
    // Done before the members go, so that no late Show event reaches a destroyed onShown.
    QApplication::instance()->removeEventFilter(this);
}

bool WindowDriver::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && onShown)
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow())
            onShown(w);
    return false;
}

void WindowDriver::Tick()
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
        // AutoText leaves the choice to Qt, so the same check decides here whether tags would be
        // rendered.
        const bool markup = box->textFormat() == Qt::RichText ||
                            (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(box->text()));
        messageBoxes.push_back(
            (markup ? QTextDocumentFragment::fromHtml(box->text()).toPlainText() : box->text()).toStdString());
        // The box must have an OK button, since button() returns null for one it lacks.
        box->button(QMessageBox::Ok)->click();
        return;
    }
    if (onTick)
        onTick();
}

double MonotonicSeconds()
{
    // steady_clock is CLOCK_MONOTONIC, as Python's time.monotonic().
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
