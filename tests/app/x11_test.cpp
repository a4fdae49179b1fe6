// The compose window's title as the window manager reads it, on Xvfb.
#include "app/MailForm.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// The property `name` of window `id` as bytes; nullopt when it is not set.
std::optional<std::string> Property(xcb_window_t id, const char* name)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::free(atom);
    std::optional<std::string> value;
    if (reply && reply->type != XCB_ATOM_NONE)
        value = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

TEST(X11TitleTest, AnEmptyCaptionIsAnEmptyTitleAndAnotherStaysAsGiven)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // As the program names itself; Qt would show this for an empty title.
    QCoreApplication::setApplicationName(QStringLiteral("Skrivo OLE"));
    struct Case {
        QString title;
        std::string shown;
    };
    for (const Case& c : {Case{QString(), ""}, Case{QStringLiteral("Write to Bob"), "Write to Bob"}}) {
        TSkrivoForm f;
        f.setWindowTitle(c.title);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        const auto id = static_cast<xcb_window_t>(f.winId());
        EXPECT_EQ(Property(id, "_NET_WM_NAME").value_or(""), c.shown) << c.shown;
        EXPECT_EQ(Property(id, "WM_NAME").value_or(""), c.shown) << c.shown;
        f.hide();
    }
}

} // namespace
