// How the window manager sees the program's dialogs. A dialog owned by the main window is told to
// the X window manager as a transient of the program's whole window group rather than of the main
// window: it still stays above the program's windows and goes with them when the program is
// minimised, but a window manager that iconifies a dialog's owner along with it (openbox does, from
// the dialog's own title-bar button) then takes the dialog alone. A dialog that another dialog asked
// for stays that dialog's transient, so it is always kept above the window it blocks.
#pragma once

#include <QEvent>

class QWidget;

namespace zn {

// The platform takes the group hint: the xcb platform with a connection to an X server.
bool GroupHintAvailable();

// Marks a shown top-level window as transient for its window group. Call it again after every show:
// Qt writes the owner anew whenever it maps the window. Does nothing off X11.
void MakeTransientForGroup(QWidget *window);

// Asks the X window manager to offer no Move for a created top-level window (the Motif hints'
// functions without Move; its other functions and its decorations stay). Call it again after every
// show, before the window is mapped. Does nothing off X11, where the toolkit has no such hint.
void ForbidMoveByWindowManager(QWidget *window);

// The window a new dialog or message box belongs to, and opens above: the active window, else the
// modal dialog that is up, else the program's main window (nullptr when there is none).
QWidget *AskingWindow();

// Watches every dialog of the program (its own, the file dialogs, the message boxes), once
// installed; calling it again does nothing:
// - once mapped, a dialog of the main window or of no window joins the window group (under X only;
//   elsewhere it keeps the owner the toolkit gives it), and a dialog shown to be used (not one shown
//   without activation) is raised above the program's windows with the focus;
// - a dialog that the window manager minimised while the main window stays comes back at once: a
//   modal one would otherwise block the program from out of sight, and without a task bar nothing
//   brings any of them back. The dialog is first sent a DialogMinimizedAloneEvent(); one that
//   accepts it (returns true from event()) comes back in its own way.
void WatchDialogWindows();
QEvent::Type DialogMinimizedAloneEvent();

} // namespace zn
