// Dialogs under an X window manager: transient-for-group windows (WM_TRANSIENT_FOR set to the root
// window, which window managers read as "transient for the application's group"), and the watch that
// keeps every dialog of the program on the screen and above the window that asked for it.
#include "platform/qt/window_group.h"

#include "platform/qt/x11_connection.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace zn {

namespace {

xcb_atom_t MotifHintsAtom(xcb_connection_t *connection)
{
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE)
        atom = InternAtom(connection, "_MOTIF_WM_HINTS");
    return atom;
}

} // namespace

bool GroupHintAvailable()
{
    return XConnection() != nullptr;
}

void MakeTransientForGroup(QWidget *window)
{
    if (!window || !window->isWindow() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t *connection = XConnection();
    if (!connection)
        return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;
    const xcb_window_t root = screen->root;
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                        1, &root);
    xcb_flush(connection);
}

void ForbidMoveByWindowManager(QWidget *window)
{
    if (!window || !window->isWindow() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t *connection = XConnection();
    if (!connection)
        return;
    const xcb_atom_t atom = MotifHintsAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return;
    // The Motif hints: flags, functions, decorations, input mode, status. The decorations Qt chose
    // stay; of the functions, only Move goes.
    enum : uint32_t {
        kFunctionsGiven = 1,
        kAll = 1,
        kResize = 2,
        kMove = 4,
        kMinimize = 8,
        kMaximize = 16,
        kClose = 32
    };
    constexpr uint32_t kEvery = kResize | kMove | kMinimize | kMaximize | kClose;
    const auto id = static_cast<xcb_window_t>(window->winId());
    uint32_t hints[5] = {0, 0, 0, 0, 0};
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, atom, atom, 0, 5), nullptr),
        &std::free);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= int(sizeof hints))
        std::memcpy(hints, xcb_get_property_value(reply.get()), sizeof hints);
    uint32_t functions = kEvery;
    if (hints[0] & kFunctionsGiven) // with "all" set, the bits name the functions taken away
        functions = (hints[1] & kAll) ? kEvery & ~hints[1] : hints[1] & kEvery;
    hints[0] |= kFunctionsGiven;
    hints[1] = functions & ~kMove;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom, atom, 32, 5, hints);
    xcb_flush(connection);
}

namespace {

bool IsDialogWindow(const QObject *object)
{
    const auto *dialog = qobject_cast<const QDialog *>(object);
    return dialog && dialog->isWindow();
}

// The program's main window: its top-level window that is not a dialog.
QWidget *MainWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (qobject_cast<QMainWindow *>(w) && w->testAttribute(Qt::WA_WState_Created) && !w->isHidden())
            return w;
    }
    return nullptr;
}

// The window Qt names to the window manager as the dialog's owner.
QWidget *OwnerOf(const QWidget *dialog)
{
    if (const QWindow *handle = dialog->windowHandle(); handle && handle->transientParent()) {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (w->windowHandle() == handle->transientParent())
                return w;
        }
    }
    return dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
}

class DialogWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange) &&
            IsDialogWindow(watched)) {
            auto *dialog = static_cast<QWidget *>(watched);
            if (event->type() == QEvent::Show)
                OnShown(dialog);
            else if (dialog->isMinimized())
                OnMinimized(dialog);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void OnShown(QWidget *dialog)
    {
        // Qt names the owner and maps the window after this event. Under X a dialog of the main
        // window is mapped as a dialog of no window (the window manager then ties it to nothing), and
        // made a dialog of the whole group once mapped: it is never the main window's transient, not
        // even for a moment. Where no group hint can be set, the dialog keeps its owner: without one a
        // modal dialog could drop behind the window it blocks.
        const bool ofGroup = GroupHintAvailable() && !IsDialogWindow(OwnerOf(dialog));
        if (ofGroup && dialog->windowHandle())
            dialog->windowHandle()->setTransientParent(nullptr);
        const bool activate = !dialog->testAttribute(Qt::WA_ShowWithoutActivating);
        QPointer<QWidget> guard(dialog);
        QTimer::singleShot(0, dialog, [guard, ofGroup, activate] {
            if (!guard || !guard->isVisible())
                return;
            if (ofGroup)
                MakeTransientForGroup(guard);
            if (guard->isModal() && OtherStaysOnTop(guard))
                StayOnTop(guard);
            if (activate && !guard->isMinimized())
                BringForward(guard);
        });
    }

    static void OnMinimized(QWidget *dialog)
    {
        // A moment for the window manager's other changes (the main window's, the dialog's own
        // dialogs') to arrive.
        constexpr int kSettleMs = 50;
        QPointer<QWidget> guard(dialog);
        QTimer::singleShot(kSettleMs, dialog, [guard] {
            if (!guard || !guard->isMinimized())
                return;
            // When the main window went too, the user minimised the program: all comes back together.
            if (const QWidget *main = MainWindow(); !main || main->isMinimized())
                return;
            // A window manager minimises a dialog's owner along with it: the owner only comes back as
            // it was, below its dialog.
            if (HasMinimizedDialog(guard)) {
                guard->setWindowState(guard->windowState() & ~Qt::WindowMinimized);
                return;
            }
            QEvent alone(DialogMinimizedAloneEvent());
            if (QCoreApplication::sendEvent(guard, &alone))
                return;
            guard->setWindowState(guard->windowState() & ~Qt::WindowMinimized);
            BringForward(guard);
        });
    }

    // A minimised dialog that the given one owns, directly or through other dialogs.
    static bool HasMinimizedDialog(const QWidget *owner)
    {
        const auto windows = QApplication::topLevelWidgets();
        for (const QWidget *w : windows) {
            if (w == owner || !IsDialogWindow(w) || !w->isMinimized())
                continue;
            for (const QWidget *up = OwnerOf(w); up; up = OwnerOf(up)) {
                if (up == owner)
                    return true;
                if (!IsDialogWindow(up))
                    break;
            }
        }
        return false;
    }

    // A modal dialog blocks every window of the program, those that stay above the others included
    // (the R(D) storing dialog): it stands above them, or it could open behind one.
    static bool OtherStaysOnTop(const QWidget *dialog)
    {
        const auto windows = QApplication::topLevelWidgets();
        for (const QWidget *w : windows) {
            if (w != dialog && w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint))
                return true;
        }
        return false;
    }

    static void StayOnTop(QWidget *dialog)
    {
        // On the shown window's handle: QWidget::setWindowFlags would hide and show the dialog again.
        if (QWindow *handle = dialog->windowHandle(); handle && !(handle->flags() & Qt::WindowStaysOnTopHint))
            handle->setFlag(Qt::WindowStaysOnTopHint, true);
    }

    static void BringForward(QWidget *dialog)
    {
        dialog->raise();
        dialog->activateWindow();
    }
};

} // namespace

QWidget *AskingWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return MainWindow();
}

void WatchDialogWindows()
{
    static QPointer<DialogWatch> watch;
    if (watch || !qApp)
        return;
    watch = new DialogWatch(qApp);
    qApp->installEventFilter(watch);
}

QEvent::Type DialogMinimizedAloneEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace zn
