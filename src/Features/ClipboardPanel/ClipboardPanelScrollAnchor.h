#pragma once

#include <gtkmm/scrolledwindow.h>
#include <sigc++/sigc++.h>

#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"

// The top of one of the clipboard panel's lists. Whenever the reset centre
// hands out a new token (each time the panel is shown), the list's scroller
// goes back to its top, without animation, once the update under way has
// been laid out.
class ClipboardPanelScrollAnchor : public sigc::trackable {
public:
    ClipboardPanelScrollAnchor(Gtk::ScrolledWindow& scroller, ClipboardPanelScrollResetCenter& center);
    ~ClipboardPanelScrollAnchor();
    ClipboardPanelScrollAnchor(const ClipboardPanelScrollAnchor&) = delete;
    ClipboardPanelScrollAnchor& operator=(const ClipboardPanelScrollAnchor&) = delete;

    // Scrolls to the top after the pending layout and drawing.
    void scheduleScrollToTop();
    void scrollToTop();

    // Emitted on every new token, after the scroll has been scheduled.
    sigc::signal<void()>& signalReset() { return signalReset_; }

private:
    void onResetTokenChanged();

    Gtk::ScrolledWindow& scroller_;
    sigc::connection tokenConnection_;
    sigc::signal<void()> signalReset_;
};
