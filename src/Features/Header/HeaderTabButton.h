#pragma once

#include <functional>

#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include "Core/Chat/ChatBrowserTab.h"
#include "Shared/Views/PrimaryClick.h"

// One chat-service tab of the header: the service's title on a tint that
// shows the selection (12 %) and the pointer (8 %).
class HeaderTabButton : public Gtk::EventBox {
public:
    HeaderTabButton(ChatBrowserTab tab, std::function<void()> action);
    ChatBrowserTab tab() const { return tab_; }
    void setSelected(bool selected);
    bool isSelected() const { return isSelected_; }
    bool isHovered() const { return isHovered_; }
    void setHovered(bool hovered);
    // The tint's opacity of the text colour: 0.12, 0.08 or 0.
    double tintOpacity() const;
    void activate();

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_enter_notify_event(GdkEventCrossing* event) override;
    bool on_leave_notify_event(GdkEventCrossing* event) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;

    ChatBrowserTab tab_;
    std::function<void()> action_;
    bool isSelected_ = false;
    bool isHovered_ = false;
    PrimaryClick click_;
    Gtk::Label label_;
};
