#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

// The top of a tool's settings card: its title, and below it a description
// in the secondary colour, wrapping onto as many lines as it needs.
class SettingsCardHeader : public Gtk::Box {
public:
    SettingsCardHeader(const std::string& title, const std::string& description, int spacing = 5);

    Gtk::Label& titleLabel() { return title_; }
    Gtk::Label& descriptionLabel() { return description_; }

private:
    Gtk::Label title_;
    Gtk::Label description_;
};
