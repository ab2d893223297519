#include "X11Client.h"

#include <stdexcept>

#include <X11/Xatom.h>

namespace TestSupport {

Display* openXConnection(const std::string& displayName)
{
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) {
        throw std::runtime_error("cannot open " + (displayName.empty() ? std::string("$DISPLAY") : displayName));
    }
    return display;
}

bool takeSelection(Display* display, ::Window window, Atom selection)
{
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    XWindowEvent(display, window, PropertyChangeMask, &event);
    XSetSelectionOwner(display, selection, window, event.xproperty.time);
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
    reply.property = None;
    return reply;
}

Atom replyPropertyOf(const XSelectionRequestEvent& request)
{
    return request.property != None ? request.property : request.target;
}

}  // namespace TestSupport
