#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace TestSupport {

// Events handed straight to a widget, as GDK delivers them: nothing global
// (pointer, focus) is touched, so tests using them need no display lock.

// The pointer entering (GDK_ENTER_NOTIFY) or leaving (GDK_LEAVE_NOTIFY) a widget.
inline void sendCrossing(Gtk::Widget& widget, GdkEventType type)
{
    GdkEvent* event = gdk_event_new(type);
    event->crossing.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    event->crossing.send_event = TRUE;
    event->crossing.mode = GDK_CROSSING_NORMAL;
    event->crossing.detail = GDK_NOTIFY_NONLINEAR;
    event->crossing.time = GDK_CURRENT_TIME;
    gtk_widget_event(widget.gobj(), event);
    gdk_event_free(event);
}

// A primary-button click in the middle of a widget.
inline void click(Gtk::Widget& widget)
{
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.button = GDK_BUTTON_PRIMARY;
        event->button.x = widget.get_allocated_width() / 2.0;
        event->button.y = widget.get_allocated_height() / 2.0;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(widget.gobj(), event);
        gdk_event_free(event);
    }
}

}  // namespace TestSupport
