// How the window manager sees the program's dialogs. A dialog owned by the main window is told to
// the X window manager as a transient of the program's whole window group rather than of the main
// window: it still stays above the program's windows and goes with them when the program is
// minimised, but a window manager that iconifies a dialog's owner along with it (openbox does, from
// the dialog's own title-bar button) then takes the dialog alone.
#pragma once

class QWidget;

namespace zn {

// Marks a shown top-level window as transient for its window group. Call it again after every show:
// Qt writes the owner anew whenever it maps the window. Does nothing off X11.
void MakeTransientForGroup(QWidget *window);

} // namespace zn
