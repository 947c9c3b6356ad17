#pragma once
#include <QString>

// Whether the window has a display to start on, looked at before Qt is:
// without one, Qt's window system aborts the program. The platform is the
// one Qt would take (`-platform NAME`, else QT_QPA_PLATFORM, else X11 or
// Wayland); X11 needs DISPLAY, Wayland WAYLAND_DISPLAY (or its usual socket).
// Platforms that need no display (offscreen, vnc, ...) always pass. Empty
// when the window can start, else the reason, for one line.
QString missingDisplay(int argc, const char* const* argv);
