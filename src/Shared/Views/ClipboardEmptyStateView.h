#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

// What a clipboard panel list shows when it has nothing to list: a symbol, a
// title and a short message, centred in all the space it is given.
class ClipboardEmptyStateView : public Gtk::Box {
public:
    ClipboardEmptyStateView(const std::string& symbolName, const std::string& title, const std::string& message);

    const std::string& symbolName() const { return symbolName_; }
    Gtk::Label& titleLabel() { return title_; }
    Gtk::Label& messageLabel() { return message_; }

private:
    std::string symbolName_;
    Gtk::Box column_;
    Gtk::Label title_;
    Gtk::Label message_;
};
