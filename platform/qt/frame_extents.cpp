// _NET_FRAME_EXTENTS read from the X server, and a native event filter that hears it change.
#include "platform/qt/frame_extents.h"

#include "platform/qt/x11_connection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace zn {

namespace {

xcb_atom_t FrameExtentsAtom(xcb_connection_t *connection)
{
    // The atom is cached across calls. A failed look-up leaves XCB_ATOM_NONE, so the next call
    // asks the server again.
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE)
        atom = InternAtom(connection, "_NET_FRAME_EXTENTS");
    return atom;
}

// Hears the window manager set the frame of one window.
class FrameExtentsWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    // Parented to the window, the watch is deleted with it. Its destructor then removes the filter
    // from the application.
    FrameExtentsWatch(QWidget *window, xcb_atom_t atom, std::function<void()> changed)
        : QObject(window), m_window(window), m_atom(atom), m_changed(std::move(changed))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FrameExtentsWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t" || !m_window)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The high bit of response_type marks events delivered through SendEvent. Masking it off
        // lets those property notifications count too.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (notify->atom == m_atom && notify->window == static_cast<xcb_window_t>(m_window->winId()))
            QTimer::singleShot(0, this, [this] { m_changed(); }); // not from inside the event dispatch
        // The filter always returns false, so Qt still handles every event itself.
        return false;
    }

private:
    QPointer<QWidget> m_window;
    xcb_atom_t m_atom;
    std::function<void()> m_changed;
};

} // namespace

std::optional<QMargins> FrameExtents(const QWidget *window)
{
    xcb_connection_t *connection = XConnection();
    // The created test keeps winId() below from creating a native window just to read a property.
    if (!connection || !window || !window->testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    const xcb_atom_t atom = FrameExtentsAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // This asks for four 32-bit CARDINAL values from offset 0. The call blocks for the reply, and
    // the reply is released with free.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, atom, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    // A missing property or a short one gives nothing. Sixteen bytes are four 32-bit values.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16)
        return std::nullopt;
    const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // left, right, top, bottom
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                    static_cast<int>(v[3]));
}

void WatchFrameExtents(QWidget *window, std::function<void()> changed)
{
    xcb_connection_t *connection = XConnection();
    if (!connection || !window)
        return;
    const xcb_atom_t atom = FrameExtentsAtom(connection);
    // Without the atom no watch is made, and changed is never called.
    if (atom != XCB_ATOM_NONE)
        new FrameExtentsWatch(window, atom, std::move(changed)); // goes with the window
}

} // namespace zn
