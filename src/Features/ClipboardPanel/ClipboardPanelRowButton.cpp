/*
 * Makes the row card act as a button. A primary-button drag gesture in the bubble phase sets the
 * :active state on press and clears it on release or cancel. The activated signal fires only when
 * a press ends without having been cancelled, which the cancel handler records in a flag for the
 * end handler to read.
 */
#include "Features/ClipboardPanel/ClipboardPanelRowButton.h"

ClipboardPanelRowButton::ClipboardPanelRowButton()
{
    get_style_context()->add_class("clipboard-panel-row-button");
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);

    // Bubble phase, never claiming: an enclosing capture-phase gesture that
    // claims the press cancels this one.
    pressFeedbackGesture_ = Gtk::GestureDrag::create(*this);
    pressFeedbackGesture_->set_button(GDK_BUTTON_PRIMARY);
    pressFeedbackGesture_->set_propagation_phase(Gtk::PHASE_BUBBLE);
    pressFeedbackGesture_->signal_drag_begin().connect(sigc::mem_fun(*this, &ClipboardPanelRowButton::onPressBegin));
    pressFeedbackGesture_->signal_drag_end().connect(sigc::mem_fun(*this, &ClipboardPanelRowButton::onPressEnd));
    pressFeedbackGesture_->signal_cancel().connect(sigc::mem_fun(*this, &ClipboardPanelRowButton::onPressCancelled));
}

void ClipboardPanelRowButton::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted) {
        return;
    }
    highlighted_ = highlighted;
    if (highlighted) {
        // Passing false adds :active to the current flags instead of replacing them, so hover and
        // other states stay.
        set_state_flags(Gtk::STATE_FLAG_ACTIVE, false);
    } else {
        unset_state_flags(Gtk::STATE_FLAG_ACTIVE);
    }
}

void ClipboardPanelRowButton::onPressBegin(double, double)
{
    // Clears any flag left over from an earlier press, so an old cancel never suppresses this
    // press's action.
    pressCancelled_ = false;
    setHighlighted(true);
}

void ClipboardPanelRowButton::onPressEnd(double, double)
{
    // A cancelled press also ends the gesture (after "cancel").
    const bool cancelled = pressCancelled_;
    pressCancelled_ = false;
    setHighlighted(false);
    if (!cancelled) {
        signalActivated_.emit();
    }
}

void ClipboardPanelRowButton::onPressCancelled(GdkEventSequence*)
{
    pressCancelled_ = true;
    setHighlighted(false);
}
