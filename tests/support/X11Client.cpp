/*
 * Opens separate Xlib connections for tests, reads one root-window pixel, and handles the owner
 * side of the selection protocol. serverTime supplies the real timestamp that takeSelection needs,
 * and replies to requests start as refusals from selectionNotifyFor, with the data going to the
 * atom replyPropertyOf gives.
 */
#include "X11Client.h"

#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace TestSupport {

Display* openXConnection(const std::string& displayName)
{
    // An empty name passes null, so Xlib falls back to $DISPLAY.
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) {
        throw std::runtime_error("cannot open " + (displayName.empty() ? std::string("$DISPLAY") : displayName));
    }
    return display;
}

std::array<int, 3> screenPixel(const std::string& displayName, int x, int y)
{
    Display* display = openXConnection(displayName);
    // Stays {-1, -1, -1} when XGetImage fails, so callers can tell a failed read from black.
    std::array<int, 3> rgb{-1, -1, -1};
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
        const unsigned long pixel = XGetPixel(image, 0, 0);
        rgb = {int((pixel & image->red_mask) >> 16), int((pixel & image->green_mask) >> 8),
               int(pixel & image->blue_mask)};
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgb;
}

Time serverTime(Display* display, ::Window window)
{
    // Appending zero bytes leaves the property as it was but still makes the server send a
    // PropertyNotify stamped with its current time; XWindowEvent blocks until that event arrives.
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    XWindowEvent(display, window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

bool takeSelection(Display* display, ::Window window, Atom selection)
{
    // XSetSelectionOwner reports no result, so ownership is confirmed by asking the server again.
    XSetSelectionOwner(display, selection, window, serverTime(display, window));
    return XGetSelectionOwner(display, selection) == window;
}

XSelectionEvent selectionNotifyFor(const XSelectionRequestEvent& request)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None marks a refusal until the caller stores the data and sets the property.
    reply.property = None;
    return reply;
}

Atom replyPropertyOf(const XSelectionRequestEvent& request)
{
    return request.property != None ? request.property : request.target;
}

}  // namespace TestSupport
