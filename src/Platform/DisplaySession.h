#pragma once

#include <string>

namespace Platform::DisplaySession {

// The kind of desktop session the user runs. The application itself always
// talks X11 (through XWayland in a Wayland session); the kind says what that
// X display can see: under Wayland, only the input and the pixels of X11
// windows, never those of the desktop's native windows.
enum class Kind { x11, wayland };

// Wayland when the session names a Wayland display (WAYLAND_DISPLAY) or says
// it is one (XDG_SESSION_TYPE=wayland); X11 otherwise. Read from the
// environment the process started with.
Kind current();
bool isWayland();

// Restricts GDK to its X11 backend and opens the default display. Must run
// before anything else starts GTK. False when there is no X display at all
// (a Wayland session without XWayland, or no DISPLAY).
bool openX11Display();

// What is shown when openX11Display() fails: a title, the reason and what
// to do, and both as one message for a terminal.
std::string noX11DisplayTitle();
std::string noX11DisplayReason();
std::string noX11DisplayMessage();

}  // namespace Platform::DisplaySession
