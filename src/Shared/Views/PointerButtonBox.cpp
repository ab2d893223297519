/*
 * Turns raw pointer events into the subclass's setHovered and activate calls. Crossings of the
 * box's own edge set the hover. A primary press followed by a release inside the box, as
 * PrimaryClick judges it, activates.
 */
#include "Shared/Views/PointerButtonBox.h"

PointerButtonBox::PointerButtonBox()
{
    set_visible_window(false);
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
}

bool PointerButtonBox::on_enter_notify_event(GdkEventCrossing* event)
{
    if (PrimaryClick::crossesEdge(*event)) {
        // The flag is raised only for the length of the setHovered call, so a subclass can tell a
        // change of sensitivity from a real pointer move.
        isStateChangeCrossing_ = event->mode == GDK_CROSSING_STATE_CHANGED;
        setHovered(true);
        isStateChangeCrossing_ = false;
    }
    return false;
}

bool PointerButtonBox::on_leave_notify_event(GdkEventCrossing* event)
{
    if (PrimaryClick::crossesEdge(*event)) {
        isStateChangeCrossing_ = event->mode == GDK_CROSSING_STATE_CHANGED;
        setHovered(false);
        isStateChangeCrossing_ = false;
    }
    return false;
}

bool PointerButtonBox::on_button_press_event(GdkEventButton* event)
{
    click_.press(*event);
    return true;
}

bool PointerButtonBox::on_button_release_event(GdkEventButton* event)
{
    if (click_.release(*event, *this)) {
        activate();
    }
    return true;
}
