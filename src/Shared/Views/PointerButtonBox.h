#pragma once

#include <gtkmm/eventbox.h>

#include "Shared/Views/PrimaryClick.h"

// An event box that serves as a button of the header: it follows the
// pointer over it and takes primary clicks released over it. Presses stop
// here: the bar behind the buttons closes the cards on a click, not on one
// of theirs.
class PointerButtonBox : public Gtk::EventBox {
public:
    // The pointer came over the box (true) or left it.
    virtual void setHovered(bool hovered) = 0;
    // A click, or what stands for one.
    virtual void activate() = 0;

protected:
    PointerButtonBox();

    // Forgets a press under way: its release is no click.
    void cancelPress() { click_.cancel(); }
    // Whether the crossing being handled came from a change of the box's
    // state (made insensitive or sensitive again), not from the pointer.
    bool isStateChangeCrossing() const { return isStateChangeCrossing_; }

private:
    bool on_enter_notify_event(GdkEventCrossing* event) final;
    bool on_leave_notify_event(GdkEventCrossing* event) final;
    bool on_button_press_event(GdkEventButton* event) final;
    bool on_button_release_event(GdkEventButton* event) final;

    PrimaryClick click_;
    bool isStateChangeCrossing_ = false;
};
