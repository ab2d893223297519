/*
 * Wires a flat button to its action. A click runs it, and so does the pointer entering a row made
 * with Pointing::runsAction. Hover is tracked in isHovered_ and mirrored by the "hovered" style
 * class.
 */
#include "Shared/Views/MenuRowButton.h"

MenuRowButton::MenuRowButton(int contentSpacing, std::function<void()> action, Pointing pointing)
    : action_(std::move(action)), pointing_(pointing), content_(Gtk::ORIENTATION_HORIZONTAL, contentSpacing)
{
    set_relief(Gtk::RELIEF_NONE);
    set_can_focus(false);
    add(content_);

    signal_clicked().connect(sigc::mem_fun(*this, &MenuRowButton::runAction));
    signal_enter_notify_event().connect(
        [this](GdkEventCrossing* event) {
            // Crossings to or from a window inside the row are ignored, so moving over the row's
            // own content neither drops the highlight nor runs the action again.
            if (event->detail != GDK_NOTIFY_INFERIOR) {
                setHovered(true);
                if (pointing_ == Pointing::runsAction) {
                    runAction();
                }
            }
            // Returning false leaves the event to the button's own crossing handling.
            return false;
        },
        false);
    signal_leave_notify_event().connect(
        [this](GdkEventCrossing* event) {
            if (event->detail != GDK_NOTIFY_INFERIOR) {
                setHovered(false);
            }
            return false;
        },
        false);
}

void MenuRowButton::runAction()
{
    if (action_) {
        action_();
    }
}

void MenuRowButton::setHovered(bool hovered)
{
    isHovered_ = hovered;
    if (hovered) {
        get_style_context()->add_class("hovered");
    } else {
        get_style_context()->remove_class("hovered");
    }
}
