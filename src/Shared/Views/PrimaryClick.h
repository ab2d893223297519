#pragma once

#include <gtkmm/widget.h>

// A click of the primary button as the header's and the memo pad's buttons
// take it: pressed on the widget, released over it. Every press of a double
// click starts one of its own.
class PrimaryClick {
public:
    // From the widget's button-press handler.
    void press(const GdkEventButton& event)
    {
        if (event.button == GDK_BUTTON_PRIMARY && event.type == GDK_BUTTON_PRESS) {
            isPressed_ = true;
        }
    }
    // From the widget's button-release handler: true when this release ends
    // a press of the primary button over the widget. Other buttons' releases
    // leave a press as it is.
    bool release(const GdkEventButton& event, const Gtk::Widget& widget)
    {
        if (event.button != GDK_BUTTON_PRIMARY || !isPressed_) {
            return false;
        }
        isPressed_ = false;
        return event.x >= 0 && event.y >= 0 && event.x < widget.get_allocated_width() &&
               event.y < widget.get_allocated_height();
    }
    // The press no longer counts (a drag took it over, the pointer left).
    void cancel() { isPressed_ = false; }
    bool isPressed() const { return isPressed_; }

    // Whether the pointer crosses the widget's own edge, not that of a
    // window inside it.
    static bool crossesEdge(const GdkEventCrossing& event) { return event.detail != GDK_NOTIFY_INFERIOR; }

private:
    bool isPressed_ = false;
};
