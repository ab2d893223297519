#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "Shared/Views/SettingsCardText.h"

// The top of a tool's settings card: its title, and below it a description
// in the secondary colour, wrapping onto as many lines as it needs. A card
// may put a small widget at the right end of the title's line (its status).
class SettingsCardHeader : public Gtk::Box {
public:
    SettingsCardHeader(const std::string& title, const std::string& description, int spacing = 5);

    // Shows `accessory` at the right end of the title's line.
    void setAccessory(Gtk::Widget& accessory);

    Gtk::Label& titleLabel() { return title_; }
    Gtk::Label& descriptionLabel() { return description_; }

private:
    Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Label title_;
    SettingsCardText description_;
};
