#include "progress/native_window.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t* X11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

} // namespace

TNativeWindowWatch::TNativeWindowWatch(QWidget& window) : window_(window)
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    frameExtents_ = Atom(c, "_NET_FRAME_EXTENTS");
    QCoreApplication::instance()->installNativeEventFilter(this);
    installed_ = true;
}

TNativeWindowWatch::~TNativeWindowWatch()
{
    if (installed_)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TNativeWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const xcb_window_t mine = static_cast<xcb_window_t>(window_.internalWinId());
    if (mine == 0)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7F) {
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == mine && OnDestroyed)
            OnDestroyed();
        break;
    case XCB_REPARENT_NOTIFY:
        if (reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == mine && OnFrameChanged)
            OnFrameChanged();
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (p->window == mine && p->atom == frameExtents_ && OnFrameChanged)
            OnFrameChanged();
        break;
    }
    default:
        break;
    }
    return false;
}

void SetNativeTitle(QWidget& window, const QString& title)
{
    window.setWindowTitle(title);
    if (!title.isEmpty() || window.internalWinId() == 0)
        return;
    // Qt would show the application's name in place of nothing.
    if (xcb_connection_t* c = X11Connection()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.internalWinId()),
                            Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), 8, 0, nullptr);
        xcb_flush(c);
    }
}
