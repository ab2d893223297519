#pragma once

// What the tests' own X clients share: a connection of their own, and a
// selection owner's part of the selection protocol. Include it after
// GoogleTest and glibmm: Xlib's macros break them.

#include <array>
#include <string>

#include <X11/Xlib.h>

namespace TestSupport {

// A connection of its own to the X server `displayName` ($DISPLAY when
// empty); throws when it cannot be opened. The caller closes it.
Display* openXConnection(const std::string& displayName);

// The red, green and blue of the screen's pixel at (x, y) of the root
// window on `displayName`, as a user sees it; throws when the display cannot
// be opened.
std::array<int, 3> screenPixel(const std::string& displayName, int x, int y);

// The server's time now, taken from a property change on `window` (which
// must select PropertyChangeMask).
Time serverTime(Display* display, ::Window window);

// Makes `window` the owner of `selection` with a real server time, taken from
// a property change on the window (which must select PropertyChangeMask).
// Answers whether the server names the window the owner now.
bool takeSelection(Display* display, ::Window window, Atom selection);

// The SelectionNotify that answers `request`: a refusal (no property) until
// the owner has stored the data and set `property` to where it stored it.
XSelectionEvent selectionNotifyFor(const XSelectionRequestEvent& request);

// Where the data for `request` goes: the property it names, or its target for
// a client too old to name one.
Atom replyPropertyOf(const XSelectionRequestEvent& request);

}  // namespace TestSupport
