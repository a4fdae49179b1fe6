// What the X11 window system does to a top-level window that Qt does not
// report: its destruction by another client and the frame that the window
// manager puts around it; and its title as sent, which Qt replaces with the
// application's name when it is empty. On other platforms nothing is
// watched and the title goes through Qt alone.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class TNativeWindowWatch : public QAbstractNativeEventFilter {
public:
    explicit TNativeWindowWatch(QWidget& window);
    ~TNativeWindowWatch() override;
    TNativeWindowWatch(const TNativeWindowWatch&) = delete;
    TNativeWindowWatch& operator=(const TNativeWindowWatch&) = delete;

    // The native window was destroyed by someone else (for example
    // `xdotool windowclose`); the widget itself still exists.
    std::function<void()> OnDestroyed;
    // The window manager framed the window or changed its frame. Called
    // before Qt has seen the change.
    std::function<void()> OnFrameChanged;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& window_;
    std::uint32_t frameExtents_ = 0; // the _NET_FRAME_EXTENTS atom
    bool installed_ = false;
};

// The window's title exactly as given: an empty title stays empty on the
// screen too.
void SetNativeTitle(QWidget& window, const QString& title);

// The window's outer frame on the screen as the X server has it now: the
// window manager's announced frame (_NET_FRAME_EXTENTS) around the window's
// place on the root. Nothing until the window manager has framed the window,
// and nothing off X11. Qt's own frame geometry catches up only with a later
// configure event, which may never come.
std::optional<QRect> OuterFrame(const QWidget& window);

// Asks the window manager (_NET_MOVERESIZE_WINDOW) to put the outer
// frame's top-left corner at `corner`, by its announced frame; false when it
// cannot be asked (no frame announced, no such request).
bool MoveOuterFrame(const QWidget& window, QPoint corner);
