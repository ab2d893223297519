#include "Shared/Views/PanelDragHandleView.h"

#include <cmath>

#include <gdkmm/window.h>
#include <gtkmm/window.h>

// Moves the toplevel window by drags with button 1. The press stores the grip point relative to
// the window's root origin, each motion places the window so that point stays under the pointer,
// and the release clears it. Without a window of its own and above its child, the box takes the
// events of what it covers.
PanelDragHandleView::PanelDragHandleView()
{
    get_style_context()->add_class("panel-drag-handle");
    set_visible_window(false);
    set_above_child(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
}

bool PanelDragHandleView::on_button_press_event(GdkEventButton* event)
{
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) {
        return true;
    }
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    // Without a realized toplevel there is no origin to measure from, so no drag starts.
    if (window == nullptr || !window->get_window()) {
        return true;
    }
    int originX = 0;
    int originY = 0;
    window->get_window()->get_root_origin(originX, originY);
    // Example: a press at root (500, 300) with the origin at (420, 280) stores (80, 20). A motion
    // to (600, 350) then moves the window to (520, 330).
    dragStartLocationInWindow_ = WindowPoint{static_cast<int>(std::lround(event->x_root)) - originX,
                                             static_cast<int>(std::lround(event->y_root)) - originY};
    return true;
}

bool PanelDragHandleView::on_motion_notify_event(GdkEventMotion* event)
{
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr || !dragStartLocationInWindow_) {
        return true;
    }
    window->move(static_cast<int>(std::lround(event->x_root)) - dragStartLocationInWindow_->x,
                 static_cast<int>(std::lround(event->y_root)) - dragStartLocationInWindow_->y);
    return true;
}

bool PanelDragHandleView::on_button_release_event(GdkEventButton* event)
{
    if (event->button == 1) {
        dragStartLocationInWindow_.reset();
    }
    return true;
}
