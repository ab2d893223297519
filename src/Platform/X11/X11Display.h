#pragma once

// Platform-internal: the X display the application uses, and short-lived
// connections of our own to a display. Only platform sources include this
// header, after any GLib or GDK header (Xlib's macros break glibmm).
#include <optional>
#include <string>

#include <X11/Xlib.h>

namespace Platform::X11Display {

// The name of GDK's default display (":0"); nothing before GDK opened one.
// Under Wayland it names no X display, and opening it fails.
std::optional<std::string> defaultName();

// Opens a connection of its own to the named display, asks `question` on it
// and closes it again. False when the display cannot be opened.
bool ask(const std::string& displayName, bool (*question)(Display* connection));

// The same on GDK's default display: false without one, and under Wayland.
bool askDefault(bool (*question)(Display* connection));

}  // namespace Platform::X11Display
