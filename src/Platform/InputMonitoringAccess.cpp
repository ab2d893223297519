#include "Platform/InputMonitoringAccess.h"
#include "Platform/X11/RecordExtension.h"

// GDK before any X11 header: Xlib's macros break glibmm.
#include <gdk/gdk.h>

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

namespace Platform::InputMonitoringAccess {

bool isGranted()
{
    // Under Wayland GDK's display name is no X display, and opening it fails.
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return false;
    }
    return isGrantedOn(gdk_display_get_name(display));
}

bool isGrantedOn(const std::string& displayName)
{
    Display* connection = XOpenDisplay(displayName.c_str());
    if (connection == nullptr) {
        return false;
    }
    const bool granted = RecordExtension::isAvailable(connection);
    XCloseDisplay(connection);
    return granted;
}

}  // namespace Platform::InputMonitoringAccess
