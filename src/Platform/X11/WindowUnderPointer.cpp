/*
 * Activates the topmost window under a screen point that belongs to another client, on a display
 * opened by GDK under X11. activate turns the point into root-window pixels and picks a candidate
 * list, ordered top first. That list comes from the window manager's stacking list when a manager
 * maintains the active window, and otherwise from the root window's children. It takes the first
 * candidate that is not this process's own and that covers the point. It then asks the manager to
 * activate that window or sets the input focus directly. All of this runs inside a GDK error trap.
 */
#include "Platform/WindowUnderPointer.h"

#include <optional>
#include <vector>

#include <unistd.h>

#include "Platform/ScreenCoordinates.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "Platform/X11/X11Properties.h"

namespace Platform::WindowUnderPointer {

namespace {

struct RootPoint {
    int x = 0;
    int y = 0;
};

bool isOurs(GdkDisplay* display, Window window)
{
    // A window GDK knows about on this display belongs to this process.
    if (gdk_x11_window_lookup_for_display(display, window) != nullptr) {
        return true;
    }
    const auto pid = X11Properties::read32(
        display, window, gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_PID"), XA_CARDINAL, 1);
    // A window lacking _NET_WM_PID, or naming another pid, counts as foreign.
    return !pid.empty() && pid.front() == static_cast<unsigned long>(getpid());
}

// The window is mapped and covers the point; windows that vanished meanwhile
// do not.
bool covers(Display* connection, Window window, RootPoint point, bool skipOverrideRedirect)
{
    XWindowAttributes attributes;
    // Override-redirect windows are skipped only in the unmanaged case, where they appear among
    // the root's children.
    if (XGetWindowAttributes(connection, window, &attributes) == 0 || attributes.map_state != IsViewable ||
        attributes.c_class == InputOnly || (skipOverrideRedirect && attributes.override_redirect)) {
        return false;
    }
    int x = 0;
    int y = 0;
    Window child = None;
    // This maps the window's origin into root coordinates.
    if (XTranslateCoordinates(connection, window, DefaultRootWindow(connection), 0, 0, &x, &y, &child) == 0) {
        return false;
    }
    // Half-open bounds: a window at x=100 with width 50 covers x from 100 to 149.
    return point.x >= x && point.x < x + attributes.width && point.y >= y && point.y < y + attributes.height;
}

// Top first.
std::vector<Window> managedClientsTopFirst(GdkDisplay* display, Display* connection)
{
    auto stacking =
        X11Properties::read32(display, DefaultRootWindow(connection),
                              gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    // The EWMH stacking list runs bottom to top, so it is reversed.
    return {stacking.rbegin(), stacking.rend()};
}

std::vector<Window> topLevelWindowsTopFirst(Display* connection)
{
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count) == 0) {
        return {};
    }
    std::vector<Window> windows(children, children + count);
    if (children != nullptr) {
        XFree(children);
    }
    // XQueryTree lists children bottom to top; they are copied out before XFree and then reversed.
    return {windows.rbegin(), windows.rend()};
}

void requestActivation(GdkDisplay* display, Display* connection, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    // Source 2: a request on the user's behalf, which window managers honour.
    event.xclient.data.l[0] = 2;
    // CurrentTime stands in for a user timestamp; the message goes to the root window with the
    // substructure masks, as EWMH requests.
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection, DefaultRootWindow(connection), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

}  // namespace

bool activate(Point point)
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    Display* connection = gdk_x11_display_get_xdisplay(display);
    // GDK's coordinates are the root window's divided by the scale.
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    // Point y grows upward from the primary screen's bottom, so it is flipped. Example: a bottom
    // of 1080, point (200, 80) and scale 2 give root pixel (400, 2000).
    const double rootY = ScreenCoordinates::primaryBottomInRoot() - point.y;
    const RootPoint rootPoint{static_cast<int>(point.x * scale), static_cast<int>(rootY * scale)};
    const bool managed = X11Properties::windowManagerMaintainsActiveWindow(display);

    // The trap turns X errors from windows destroyed mid-scan into failed calls, such as covers
    // returning false; they are then dropped at the pop.
    gdk_x11_display_error_trap_push(display);
    const auto candidates = managed ? managedClientsTopFirst(display, connection) : topLevelWindowsTopFirst(connection);
    std::optional<Window> target;
    for (const Window window : candidates) {
        if (!isOurs(display, window) && covers(connection, window, rootPoint, !managed)) {
            target = window;
            break;
        }
    }
    if (target) {
        if (managed) {
            requestActivation(display, connection, *target);
        } else {
            // Without a window manager, focus is set directly and reverts to the pointer root if
            // the window goes away.
            XSetInputFocus(connection, *target, RevertToPointerRoot, CurrentTime);
        }
        // The flush sends the request before the error trap is popped.
        XFlush(connection);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return target.has_value();
}

}  // namespace Platform::WindowUnderPointer
