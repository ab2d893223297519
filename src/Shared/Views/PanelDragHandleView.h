#pragma once

#include <optional>

#include <gtkmm/eventbox.h>

// An invisible strip that moves its borderless window while the user drags
// it: the window keeps the same grip point under the pointer. It holds what
// it covers (a panel's header, a title) above which it takes every click, so
// clicking the title or the symbol drags too, and the first click on an
// inactive panel already starts a drag.
class PanelDragHandleView : public Gtk::EventBox {
public:
    PanelDragHandleView();

private:
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_button_release_event(GdkEventButton* event) override;

    // Where the press was, relative to the window's origin, until the release.
    struct WindowPoint {
        int x = 0;
        int y = 0;
    };
    std::optional<WindowPoint> dragStartLocationInWindow_;
};
