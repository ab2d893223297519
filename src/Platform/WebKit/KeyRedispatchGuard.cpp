#include "Platform/WebKit/KeyRedispatchGuard.h"

#include <algorithm>

namespace Platform {

KeyRedispatchGuard::KeyRedispatchGuard(GtkWidget* view) : view_(view)
{
    viewPressId_ = g_signal_connect(view_, "key-press-event", G_CALLBACK(&onViewKeyPress), this);
}

KeyRedispatchGuard::~KeyRedispatchGuard()
{
    if (g_signal_handler_is_connected(view_, viewPressId_)) {
        g_signal_handler_disconnect(view_, viewPressId_);
    }
    stopWatchingToplevel();
}

KeyRedispatchGuard::KeyPress KeyRedispatchGuard::keyPressOf(const GdkEventKey& event) noexcept
{
    return {event.time, event.hardware_keycode, event.keyval, event.state};
}

bool KeyRedispatchGuard::hasSeen(const KeyPress& key) const
{
    return std::find(seen_.begin(), seen_.end(), key) != seen_.end();
}

void KeyRedispatchGuard::note(const KeyPress& key)
{
    if (hasSeen(key)) {
        return;
    }
    if (seen_.size() == maximumSeen) {
        seen_.pop_front();
    }
    seen_.push_back(key);
}

void KeyRedispatchGuard::watchToplevel()
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(view_);
    if (toplevel == toplevel_ || !GTK_IS_WINDOW(toplevel)) {
        return;
    }
    stopWatchingToplevel();
    toplevel_ = toplevel;
    g_object_add_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
    // Before the window's own handling: its accelerators and the focus.
    toplevelPressId_ = g_signal_connect(toplevel_, "key-press-event", G_CALLBACK(&onToplevelKeyPress), this);
}

void KeyRedispatchGuard::stopWatchingToplevel()
{
    if (toplevel_ == nullptr) {
        return;
    }
    if (g_signal_handler_is_connected(toplevel_, toplevelPressId_)) {
        g_signal_handler_disconnect(toplevel_, toplevelPressId_);
    }
    g_object_remove_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
    toplevel_ = nullptr;
    toplevelPressId_ = 0;
}

// Runs before the view's own handler, which hands the press to the page or,
// marked, passes it on.
gboolean KeyRedispatchGuard::onViewKeyPress(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* self = static_cast<KeyRedispatchGuard*>(data);
    self->watchToplevel();
    // A press without a time (made inside a program) cannot be told apart.
    if (event->type == GDK_KEY_PRESS && event->time != 0) {
        self->note(keyPressOf(*event));
    }
    return FALSE;
}

gboolean KeyRedispatchGuard::onToplevelKeyPress(GtkWidget* toplevel, GdkEventKey* event, gpointer data)
{
    auto* self = static_cast<KeyRedispatchGuard*>(data);
    // Only a press the view already had comes to the window again: WebKit's
    // second pass. With the view still focused it takes its usual way.
    if (event->time == 0 || !self->hasSeen(keyPressOf(*event)) ||
        gtk_window_get_focus(GTK_WINDOW(toplevel)) == self->view_ || !gtk_widget_get_realized(self->view_)) {
        return FALSE;
    }
    // The keyboard has moved on: the page's old key is none of the new
    // focus's business. The view spends its mark on it.
    gtk_widget_event(self->view_, reinterpret_cast<GdkEvent*>(event));
    return TRUE;
}

}  // namespace Platform
