/*
 * Reads 32-bit window properties through GDK's X11 display, inside GDK's error trap, and uses them
 * to test for an EWMH window manager that keeps the active-window property. The test reads the
 * root's check window, confirms that window names itself, then searches the root's supported-atom
 * list for _NET_ACTIVE_WINDOW.
 */
#include "Platform/X11/X11Properties.h"

#include <algorithm>

#include <X11/Xatom.h>

namespace Platform::X11Properties {

std::vector<unsigned long> read32(GdkDisplay* display, Window window, Atom property, Atom type, long maximumItems)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // An X error raised by the read is caught by the trap and makes the result empty instead of
    // reaching GDK's error handler.
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(gdk_x11_display_get_xdisplay(display), window, property, 0, maximumItems,
                                          False, type, &actualType, &actualFormat, &count, &remaining, &data);
    const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
    std::vector<unsigned long> values;
    // Data of another type or format is dropped, but any buffer Xlib returned is still freed
    // below.
    if (!failed && status == Success && data != nullptr && actualType == type && actualFormat == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

bool windowManagerMaintainsActiveWindow(GdkDisplay* display)
{
    auto atom = [display](const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); };
    const Window root = DefaultRootWindow(gdk_x11_display_get_xdisplay(display));
    const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
    const auto checkWindow = read32(display, root, check, XA_WINDOW);
    if (checkWindow.empty() || checkWindow.front() == None) {
        return false;
    }
    const auto confirmed = read32(display, checkWindow.front(), check, XA_WINDOW);
    if (confirmed.empty() || confirmed.front() != checkWindow.front()) {
        return false;  // a stale check window left by a window manager that is gone
    }
    const auto supported = read32(display, root, atom("_NET_SUPPORTED"), XA_ATOM);
    return std::ranges::find(supported, atom("_NET_ACTIVE_WINDOW")) != supported.end();
}

}  // namespace Platform::X11Properties
