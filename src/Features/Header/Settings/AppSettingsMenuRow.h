#pragma once

#include <functional>
#include <string>

#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "Shared/Views/MenuRowButton.h"

// One row of the settings menus: its title, and for a row that opens a
// further menu a chevron pointing left, where that menu opens. Pointing at
// the row runs its action at once, as a click does, so moving over the menu
// opens the card of the row under the pointer; leaving only removes the
// accent tint.
class AppSettingsMenuRow : public MenuRowButton {
public:
    static constexpr int height = 30;

    AppSettingsMenuRow(std::string title, bool showsDisclosureIndicator, std::function<void()> action);

    const std::string& title() const { return title_; }
    bool showsDisclosureIndicator() const { return disclosureIndicator_ != nullptr; }
    Gtk::Image* disclosureIndicator() { return disclosureIndicator_; }

private:
    std::string title_;
    Gtk::Label label_;
    Gtk::Image* disclosureIndicator_ = nullptr;
};
