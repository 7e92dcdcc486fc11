// The frame a window manager puts around a top-level window (caption and borders), as it reports it
// on X11 (_NET_FRAME_EXTENTS). A window that has to fit the screen frame and all reads it here, and
// hears when the window manager reports a new frame: that comes after the window was first shown.
#pragma once

#include <QMargins>
#include <functional>
#include <optional>

class QWidget;

namespace zn {

// The frame the window manager reported for the window; nothing when it has reported none (yet),
// or off X11.
std::optional<QMargins> FrameExtents(const QWidget *window);

// Calls changed (later, from the event loop) each time the window manager reports a frame for the
// window, for as long as the window lives.
void WatchFrameExtents(QWidget *window, std::function<void()> changed);

} // namespace zn
