#include "Features/ClipboardPanel/ClipboardPanelScrollAnchor.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>

ClipboardPanelScrollAnchor::ClipboardPanelScrollAnchor(Gtk::ScrolledWindow& scroller,
                                                       ClipboardPanelScrollResetCenter& center)
    : scroller_(scroller)
{
    tokenConnection_ = center.signalResetTokenChanged().connect(
        sigc::mem_fun(*this, &ClipboardPanelScrollAnchor::onResetTokenChanged));
}

ClipboardPanelScrollAnchor::~ClipboardPanelScrollAnchor()
{
    tokenConnection_.disconnect();
}

void ClipboardPanelScrollAnchor::onResetTokenChanged()
{
    scheduleScrollToTop();
    signalReset_.emit();
}

void ClipboardPanelScrollAnchor::scheduleScrollToTop()
{
    // Default idle priority: after GTK's resize and redraw, so the list's new
    // rows are laid out first. The slot is dropped with this object.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ClipboardPanelScrollAnchor::scrollToTop));
}

void ClipboardPanelScrollAnchor::scrollToTop()
{
    const auto adjustment = scroller_.get_vadjustment();
    if (adjustment) {
        adjustment->set_value(adjustment->get_lower());
    }
}
