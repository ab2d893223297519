#pragma once

// What the tests' own X clients share: a connection of their own, and a
// selection owner's part of the selection protocol. Include it after
// GoogleTest and glibmm: Xlib's macros break them.

#include <string>

#include <X11/Xlib.h>

namespace TestSupport {

// A connection of its own to the X server `displayName` ($DISPLAY when
// empty); throws when it cannot be opened. The caller closes it.
Display* openXConnection(const std::string& displayName);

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
