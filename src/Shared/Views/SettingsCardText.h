#pragma once

#include <string>

#include <gtkmm/label.h>

// A text of a settings card: the description under its title, a status or
// error line. It starts at the left edge and wraps onto as many lines as it
// needs; a narrow natural width lets the card decide the width, and the text
// wraps to it.
class SettingsCardText : public Gtk::Label {
public:
    explicit SettingsCardText(const char* styleClass, const std::string& text = {});
};
