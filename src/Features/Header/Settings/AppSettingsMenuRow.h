#pragma once

#include <functional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

// One row of the settings menus: its title, and for a row that opens a
// further menu a chevron pointing left, where that menu opens. Pointing at
// the row runs its action at once, as a click does, so moving over the menu
// opens the card of the row under the pointer; leaving only removes the
// accent tint.
class AppSettingsMenuRow : public Gtk::Button {
public:
    static constexpr int height = 30;

    AppSettingsMenuRow(std::string title, bool showsDisclosureIndicator, std::function<void()> action);

    const std::string& title() const { return title_; }
    bool showsDisclosureIndicator() const { return disclosureIndicator_ != nullptr; }
    Gtk::Image* disclosureIndicator() { return disclosureIndicator_; }
    bool isHovered() const { return isHovered_; }

private:
    void setHovered(bool hovered);
    void runAction();

    std::string title_;
    std::function<void()> action_;
    bool isHovered_ = false;
    Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::Label label_;
    Gtk::Image* disclosureIndicator_ = nullptr;
};
