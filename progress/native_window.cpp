/*
 * Talks to the X server over the connection that Qt already holds, for what Qt does not pass on
 * about a window. The watch sits in the application's native event stream and calls its handlers
 * for one window only, while the free functions query the server and send requests themselves.
 * Moving a frame depends on the window manager having announced its frame widths first, so a
 * reported frame change is the time to ask again. Without an X11 connection nothing is sent.
 */
#include "progress/native_window.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Null when Qt runs on another platform. The connection belongs to Qt, so callers must not close
// it.
xcb_connection_t* X11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Waits for the server's reply. The 0 asks the server to create an unknown name, so XCB_ATOM_NONE
// comes back only when the request itself failed.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Whether a notify event of type `Event` is about `window`.
template <typename Event>
bool About(const xcb_generic_event_t* event, xcb_window_t window)
{
    // Each event type keeps `window` at its own offset, so `Event` must match the response type
    // already tested.
    return reinterpret_cast<const Event*>(event)->window == window;
}

} // namespace

TNativeWindowWatch::TNativeWindowWatch(QWidget& window) : window_(window)
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    // Fetched once here, so that the filter can compare atoms without asking the server at every
    // event.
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
    // internalWinId gives 0 while there is no native window; winId would create one as a side
    // effect.
    const xcb_window_t mine = static_cast<xcb_window_t>(window_.internalWinId());
    if (mine == 0)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    bool frameChanged = false;
    // The top bit marks events sent by another client, such as a window manager's own configure
    // notice; masking it lets those count too.
    switch (event->response_type & 0x7F) {
    case XCB_DESTROY_NOTIFY:
        if (About<xcb_destroy_notify_event_t>(event, mine) && OnDestroyed)
            OnDestroyed();
        break;
    case XCB_REPARENT_NOTIFY:
        frameChanged = About<xcb_reparent_notify_event_t>(event, mine);
        break;
    // A window manager may overrule a request made while it was still
    // framing the window: its map and its placements tell.
    case XCB_MAP_NOTIFY:
        frameChanged = About<xcb_map_notify_event_t>(event, mine);
        break;
    case XCB_CONFIGURE_NOTIFY:
        frameChanged = About<xcb_configure_notify_event_t>(event, mine);
        break;
    case XCB_PROPERTY_NOTIFY:
        frameChanged = About<xcb_property_notify_event_t>(event, mine) &&
                       reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == frameExtents_;
        break;
    default:
        break;
    }
    if (frameChanged && OnFrameChanged)
        OnFrameChanged();
    // The event is never consumed, so Qt still handles it after the handlers have run.
    return false;
}

void SetNativeTitle(QWidget& window, const QString& title)
{
    // This must come first: Qt writes its own title property here, and the empty one below
    // replaces it.
    window.setWindowTitle(title);
    if (!title.isEmpty() || window.internalWinId() == 0)
        return;
    // Qt would show the application's name in place of nothing.
    if (xcb_connection_t* c = X11Connection()) {
        // Replacing the property with zero elements leaves it present but empty.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.internalWinId()),
                            Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), 8, 0, nullptr);
        // xcb buffers requests; without the flush the title could wait until something else is
        // sent.
        xcb_flush(c);
    }
}

namespace {

// The frame's left, right, top and bottom widths, when announced.
std::optional<QMargins> FrameExtents(xcb_connection_t* c, xcb_window_t id)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, Atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<QMargins> extents;
    // A missing property comes back with format 0, so only a full set of four 32-bit values (16
    // bytes) is read.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The property's order is left, right, top, bottom, but QMargins takes left, top, right,
        // bottom, hence indexes 0, 2, 1, 3.
        extents = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                           static_cast<int>(v[3]));
    }
    std::free(reply);
    return extents;
}

// Looks for `wanted` in the list of requests that the window manager publishes on the root. At
// most 4096 atoms are read, and a missing list counts as not supported.
bool Supported(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wanted)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes, and each atom takes four.
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n && !found; ++i)
            found = atoms[i] == wanted;
    }
    std::free(reply);
    return found;
}

xcb_window_t Root(xcb_connection_t* c)
{
    // The root of the connection's first screen.
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

} // namespace

std::optional<QRect> OuterFrame(const QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    if (!c || id == 0)
        return std::nullopt;
    const std::optional<QMargins> extents = FrameExtents(c, id);
    if (!extents)
        return std::nullopt;
    // Translating the window's (0, 0) gives the client area's place on the root, whatever frame
    // windows lie between.
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, Root(c), 0, 0), nullptr);
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    std::optional<QRect> outer;
    if (at && size)
        outer = QRect(at->dst_x, at->dst_y, size->width, size->height).marginsAdded(*extents);
    std::free(at);
    std::free(size);
    return outer;
}

bool MoveOuterFrame(const QWidget& window, QPoint corner)
{
    xcb_connection_t* c = X11Connection();
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    if (!c || id == 0)
        return false;
    const xcb_window_t root = Root(c);
    const xcb_atom_t moveResize = Atom(c, "_NET_MOVERESIZE_WINDOW");
    const std::optional<QMargins> extents = FrameExtents(c, id);
    // The atom exists even if no window manager knows the request, so the published list decides.
    if (!extents || moveResize == XCB_ATOM_NONE || !Supported(c, root, moveResize))
        return false;
    // The window's own place with static gravity: a window manager may
    // take a request for the place it already has as no move, whatever
    // the gravity asked.
    const QPoint client = corner + QPoint(extents->left(), extents->top());
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = id;
    m.type = moveResize;
    // Static gravity (10), x and y given (bits 8, 9), from an application
    // (1 in bits 12 to 15).
    m.data.data32[0] = 10u | (1u << 8) | (1u << 9) | (1u << 12);
    m.data.data32[1] = static_cast<std::uint32_t>(client.x());
    m.data.data32[2] = static_cast<std::uint32_t>(client.y());
    // Sent to the root with these masks, the message reaches the window manager rather than the
    // window itself.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(c);
    // True means only that the request went out; PlaceOuterFrame compares the real place later and
    // may ask again.
    return true;
}
