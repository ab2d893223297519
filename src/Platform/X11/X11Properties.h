#pragma once

// Platform-internal: reading window properties of GDK's X11 displays. Only
// platform sources include this header (after any gtkmm header).
#include <vector>

#include <gdk/gdkx.h>

namespace Platform::X11Properties {

// A 32-bit property of the given type; empty when it is missing, of another
// type, or the window is gone. Xlib hands 32-bit items back as longs.
std::vector<unsigned long> read32(GdkDisplay* display, Window window, Atom property, Atom type,
                                  long maximumItems = 4096);

// An EWMH window manager runs (its check window names itself) and keeps
// _NET_ACTIVE_WINDOW, as listed in _NET_SUPPORTED.
bool windowManagerMaintainsActiveWindow(GdkDisplay* display);

}  // namespace Platform::X11Properties
