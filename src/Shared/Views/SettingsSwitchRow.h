#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

// A tool card's main switch: its label on the left, the switch on the right,
// on a faint rounded background.
class SettingsSwitchRow : public Gtk::Box {
public:
    explicit SettingsSwitchRow(const std::string& title);

    Gtk::Label& titleLabel() { return title_; }
    Gtk::Switch& toggle() { return switch_; }

private:
    Gtk::Label title_;
    Gtk::Switch switch_;
};
