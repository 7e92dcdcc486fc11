// The X connection of the xcb platform and atom look-ups on it.
#include "platform/qt/x11_connection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zn {

xcb_connection_t *XConnection()
{
    // Any platform other than xcb, or no GUI application at all, gives nullptr.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t *connection, const char *name)
{
    if (!connection)
        return XCB_ATOM_NONE;
    // With only_if_exists 0, the server creates the atom if it is missing. The call waits for the
    // reply.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    // An X error leaves the reply null, which gives XCB_ATOM_NONE.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace zn
