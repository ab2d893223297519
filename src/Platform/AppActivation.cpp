/*
 * Raises a window, using the X server's current time as its activation timestamp when the window
 * is on X11.
 */
#include "Platform/AppActivation.h"

#include <gdk/gdkx.h>

namespace Platform::AppActivation {

void presentWindow(Gtk::Window& window)
{
    auto gdkWindow = window.get_window();
    if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow->gobj())) {
        window.present(gdk_x11_get_server_time(gdkWindow->gobj()));
        return;
    }
    window.present();
}

}  // namespace Platform::AppActivation
