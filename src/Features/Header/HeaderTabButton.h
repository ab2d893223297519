#pragma once

#include <functional>

#include <gtkmm/label.h>

#include "Core/Chat/ChatBrowserTab.h"
#include "Shared/Views/PointerButtonBox.h"

// One chat-service tab of the header: the service's title on a tint that
// shows the selection (12 %) and the pointer (8 %).
class HeaderTabButton : public PointerButtonBox {
public:
    HeaderTabButton(ChatBrowserTab tab, std::function<void()> action);
    ChatBrowserTab tab() const { return tab_; }
    void setSelected(bool selected);
    bool isSelected() const { return isSelected_; }
    bool isHovered() const { return isHovered_; }
    void setHovered(bool hovered) override;
    // The tint's opacity of the text colour: 0.12, 0.08 or 0.
    double tintOpacity() const;
    void activate() override;

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

    ChatBrowserTab tab_;
    std::function<void()> action_;
    bool isSelected_ = false;
    bool isHovered_ = false;
    Gtk::Label label_;
};
