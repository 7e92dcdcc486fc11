// What the window-manager tests ask of the X server and of openbox, through their own tools
// (xprop, xwininfo, xdotool), never through Qt: the state, stacking and focus the window manager
// reports, real clicks and key presses, and the window manager's own Minimize.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QWidget;

namespace zntest::wm {

std::string RunTool(const QString &program, const QStringList &args);

// What the X server and the window manager say of a top-level window.
struct XState
{
    std::string props; // _NET_WM_STATE and WM_STATE as xprop prints them
    std::string info;  // xwininfo's report

    bool Viewable() const { return info.find("Map State: IsViewable") != std::string::npos; }
    bool Hidden() const { return props.find("_NET_WM_STATE_HIDDEN") != std::string::npos; }
    bool Iconic() const { return props.find("window state: Iconic") != std::string::npos; }
    bool Shown() const { return Viewable() && !Hidden() && !Iconic(); }
};
XState StateOf(unsigned long window);
XState StateOf(const QWidget *w);

// The title the window manager shows for a window: its _NET_WM_NAME.
std::string XTitle(const QWidget *w);
// The actions the window manager allows on a window (_NET_WM_ALLOWED_ACTIONS, as xprop prints them).
std::string AllowedActions(const QWidget *w);
// The managed windows from bottom to top (_NET_CLIENT_LIST_STACKING), and the active one.
std::vector<unsigned long> Stacking();
unsigned long ActiveWindow();
// The whole window on the screen, the window manager's frame included (its reported extents around
// the window's own rectangle as xwininfo gives it); nothing before the window manager reported them.
std::optional<QRect> FrameRect(unsigned long window);

// How long a wait on the X server, the window manager or a tool may take: far past what the busiest
// machine needs, so that only a real failure reaches it. The waits end as soon as their condition
// holds; this bound costs time only when a test fails.
constexpr int kLongWaitMs = 30000;

// Waits (handling events) until done() holds or ms pass on the clock; returns done().
bool WaitFor(const std::function<bool()> &done, int ms = kLongWaitMs);
// Waits until the window manager shows the window (it maps and reparents asynchronously).
bool WaitShown(const QWidget *w);

// The main window is mapped, not iconic and not hidden.
::testing::AssertionResult MainWindowShown(const std::string &after);
// The window is the top of the program's windows and has the focus (waits for the window manager).
::testing::AssertionResult OnTopWithFocus(const QWidget *w, const std::string &what);

// A real click: the pointer moves to the button's centre and the X server delivers the press, past
// whatever window the window manager put there. Waits until the click arrived.
void XClick(QAbstractButton *b);
// A real click at a point of the screen, with a mouse button (1 left, 3 right).
void XClickAt(QPoint at, int button = 1);
QAbstractButton *Button(const QWidget *dialog, int id);

// Where the X server has the window's top-left corner (its own rectangle, without the frame).
QPoint XPosition(const QWidget *w);
// A point in the middle of the title bar the window manager draws above the window, clear of its
// buttons; nothing before the window manager reported its frame.
std::optional<QPoint> TitleBarMiddle(const QWidget *w);
// A real drag with the left button: pressed at `from`, moved in steps to `to`, released there.
void XDrag(QPoint from, QPoint to);

// The window manager's Minimize, asked the way a pager or a key binding asks it.
void MinimizeByWindowManager(const QWidget *w);
// The Minimize button openbox draws in the window's title bar (its buttons stand at the right end in
// the order Minimize, Maximize, Close); nothing when the frame has no such button, or not yet.
std::optional<QPoint> TitleBarMinimizeButton(const QWidget *w);

// Minimises a dialog (by the window manager, or by a real click on its title-bar button) and checks
// that the main window stays and the dialog comes back by itself, on top with the focus.
enum class MinimizeBy { WindowManager, TitleBarButton };
void ExpectMinimizeTakesOnlyTheDialog(QWidget *dialog, MinimizeBy how, const std::string &what);

// Runs open(), which shows a modal dialog and returns once it is closed. When that dialog is up and
// shown by the window manager, check(dialog) runs; then the dialog is cancelled unless check closed
// it. A dialog that never comes up is a failure.
void WithModal(const std::function<void()> &open, const std::function<void(QWidget *dialog)> &check);

} // namespace zntest::wm
