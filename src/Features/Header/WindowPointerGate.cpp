/*
 * Installs a static captured-event hook on one window through GObject data keyed to this gate, and
 * restores the earlier hook on open. The hook finds the gate from the window's data, drops pointer
 * events not aimed at keeper or its descendants, and passes every other event to the earlier
 * handler.
 */
#include "Features/Header/WindowPointerGate.h"

#include <gtk/gtk.h>

namespace {

constexpr const char* handlerKey = "captured-event-handler";
constexpr const char* gateKey = "quorvelai-window-pointer-gate";

bool isPointerEvent(GdkEventType type)
{
    switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT: return true;
    default: return false;
    }
}

}  // namespace

void WindowPointerGate::close(Gtk::Window& window)
{
    // Closing over the same window again does nothing; otherwise any other window is opened first,
    // so the gate holds one hook at a time.
    if (window_ == &window) {
        return;
    }
    open();
    GObject* object = G_OBJECT(window.gobj());
    // Saved before overwriting, so open can put it back and capturedEvent can chain to it.
    previousHandler_ = reinterpret_cast<CapturedEventHandler>(g_object_get_data(object, handlerKey));
    g_object_set_data(object, gateKey, this);
    g_object_set_data(object, handlerKey, reinterpret_cast<gpointer>(&WindowPointerGate::capturedEvent));
    window_ = &window;
}

void WindowPointerGate::open()
{
    if (window_ == nullptr) {
        return;
    }
    GObject* object = G_OBJECT(window_->gobj());
    // Restores only while the window still names this gate, so a hook another gate installed since
    // is left in place.
    if (object != nullptr && g_object_get_data(object, gateKey) == this) {
        g_object_set_data(object, handlerKey, reinterpret_cast<gpointer>(previousHandler_));
        g_object_set_data(object, gateKey, nullptr);
    }
    window_ = nullptr;
    previousHandler_ = nullptr;
}

bool WindowPointerGate::admits(const GdkEvent& event) const
{
    // Key and other non-pointer events always pass.
    if (!isPointerEvent(event.type)) {
        return true;
    }
    GtkWidget* target = gtk_get_event_widget(const_cast<GdkEvent*>(&event));
    GtkWidget* keeper = const_cast<GtkWidget*>(keeper_.gobj());
    // A pointer event with no target widget is dropped.
    return target != nullptr && (target == keeper || gtk_widget_is_ancestor(target, keeper));
}

// Runs for the window before any of its widgets sees the event.
gboolean WindowPointerGate::capturedEvent(GtkWidget* widget, GdkEvent* event)
{
    auto* gate = static_cast<WindowPointerGate*>(g_object_get_data(G_OBJECT(widget), gateKey));
    if (gate != nullptr && event != nullptr && !gate->admits(*event)) {
        return TRUE;
    }
    // Without an earlier handler, FALSE lets GTK deliver the event normally.
    return gate != nullptr && gate->previousHandler_ != nullptr ? gate->previousHandler_(widget, event) : FALSE;
}
