#include "Platform/ScreenRecordingAccess.h"

// GDK before any X11 header: Xlib's macros break glibmm.
#include <gdk/gdk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Platform::ScreenRecordingAccess {

namespace {

// Xlib's default handler ends the process on any error: a refused read must
// only answer "denied". The handler is process-wide, so it is swapped in just
// around the read on the main thread.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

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
    const auto previousHandler = XSetErrorHandler(ignoreError);
    XImage* pixel = XGetImage(connection, DefaultRootWindow(connection), 0, 0, 1, 1, AllPlanes, ZPixmap);
    XSync(connection, False);
    XSetErrorHandler(previousHandler);
    const bool granted = pixel != nullptr;
    if (pixel != nullptr) {
        XDestroyImage(pixel);
    }
    XCloseDisplay(connection);
    return granted;
}

}  // namespace Platform::ScreenRecordingAccess
