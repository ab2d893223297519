#include "Features/Memo/MemoPendingKeys.h"

#include <gtk/gtk.h>

MemoPendingKeys::MemoPendingKeys(Gtk::Widget& view) : view_(view)
{
    // Before the view's own handlers, which hand the key to its input method.
    pressHandler_ = g_signal_connect(view_.gobj(), "key-press-event", G_CALLBACK(&MemoPendingKeys::onKey), this);
    releaseHandler_ = g_signal_connect(view_.gobj(), "key-release-event", G_CALLBACK(&MemoPendingKeys::onKey), this);
}

MemoPendingKeys::~MemoPendingKeys()
{
    g_signal_handler_disconnect(view_.gobj(), pressHandler_);
    g_signal_handler_disconnect(view_.gobj(), releaseHandler_);
    discard();
}

void MemoPendingKeys::hold()
{
    holding_ = true;
}

void MemoPendingKeys::release()
{
    holding_ = false;
    // One at a time from the front: a key handed over may itself lead to
    // hold() again, and whatever is left then stays held, still in order.
    // Each goes the way it came, through its window to the focused view: the
    // input method takes keys only on that way.
    while (!held_.empty() && !holding_) {
        GdkEvent* event = held_.front();
        held_.pop_front();
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

void MemoPendingKeys::discard()
{
    for (GdkEvent* event : held_) {
        gdk_event_free(event);
    }
    held_.clear();
}

gboolean MemoPendingKeys::onKey(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto* self = static_cast<MemoPendingKeys*>(data);
    if (!self->holding_) {
        return FALSE;
    }
    self->held_.push_back(gdk_event_copy(event));
    return TRUE;
}
