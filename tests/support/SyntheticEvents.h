#pragma once

#include <memory>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace TestSupport {

// Events made here as GDK makes them, for a test to hand straight to a widget
// (or to GTK's main event handler): nothing global (pointer, focus) is
// touched.

struct GdkEventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using OwnedEvent = std::unique_ptr<GdkEvent, GdkEventFree>;

// A new event of `type` on the widget's GDK window, sent by a client rather
// than by the server. gdk_event_new leaves every other field at zero, the
// time among them: GDK_CURRENT_TIME.
inline OwnedEvent newEvent(Gtk::Widget& widget, GdkEventType type)
{
    OwnedEvent event(gdk_event_new(type));
    event->any.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    event->any.send_event = TRUE;
    return event;
}

// The pointer the events come from.
inline GdkDevice* defaultPointer()
{
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

// The pointer entering (GDK_ENTER_NOTIFY) or leaving (GDK_LEAVE_NOTIFY) a widget.
inline void sendCrossing(Gtk::Widget& widget, GdkEventType type)
{
    const OwnedEvent event = newEvent(widget, type);
    event->crossing.mode = GDK_CROSSING_NORMAL;
    event->crossing.detail = GDK_NOTIFY_NONLINEAR;
    gtk_widget_event(widget.gobj(), event.get());
}

// A click (press and release) of `button` in the middle of a widget.
inline void click(Gtk::Widget& widget, guint button = GDK_BUTTON_PRIMARY)
{
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        const OwnedEvent event = newEvent(widget, type);
        event->button.button = button;
        event->button.x = widget.get_allocated_width() / 2.0;
        event->button.y = widget.get_allocated_height() / 2.0;
        gdk_event_set_device(event.get(), defaultPointer());
        gdk_event_set_source_device(event.get(), defaultPointer());
        gtk_widget_event(widget.gobj(), event.get());
    }
}

// A scroll at (x, y) in the widget: GDK_SCROLL_SMOOTH with its deltas, or one
// step in another direction.
inline void scroll(Gtk::Widget& widget, GdkScrollDirection direction, double deltaX, double deltaY, double x, double y)
{
    const OwnedEvent event = newEvent(widget, GDK_SCROLL);
    event->scroll.direction = direction;
    event->scroll.delta_x = deltaX;
    event->scroll.delta_y = deltaY;
    event->scroll.x = x;
    event->scroll.y = y;
    gdk_event_set_device(event.get(), defaultPointer());
    gdk_event_set_source_device(event.get(), defaultPointer());
    gtk_widget_event(widget.gobj(), event.get());
}

// A scroll event as a value, for a handler the test calls itself: at (x, y) of
// `window` (none: the handler must not need one).
inline GdkEventScroll scrollEvent(GdkScrollDirection direction, double deltaX, double deltaY, double x = 0,
                                  double y = 0, GdkWindow* window = nullptr)
{
    GdkEventScroll event{};
    event.type = GDK_SCROLL;
    event.window = window;
    event.direction = direction;
    event.delta_x = deltaX;
    event.delta_y = deltaY;
    event.x = x;
    event.y = y;
    return event;
}

// A key press or release (`type`) of `keyval` for the window, as the keyboard
// delivers it: the key's hardware code and group come from the keymap. Null
// when no key of the keymap gives `keyval`.
inline OwnedEvent keyEvent(Gtk::Widget& window, GdkEventType type, guint keyval,
                           GdkModifierType modifiers = GdkModifierType(0))
{
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count)) {
        return nullptr;
    }
    OwnedEvent event = newEvent(window, type);
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = keys[0].keycode;
    event->key.group = keys[0].group;
    g_free(keys);
    gdk_event_set_device(event.get(), gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    return event;
}

}  // namespace TestSupport
