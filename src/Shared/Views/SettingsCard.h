#pragma once

#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "Shared/Views/SettingsCardHeader.h"
#include "Shared/Views/SettingsCardText.h"

// A tool's card of the "その他" menu: a column 12 px apart, `width` wide,
// styled as a settings card and by its own class, with its header on top;
// the tool adds its controls below.
class SettingsCard : public Gtk::Box {
public:
    SettingsCard(const char* styleClass, int width, const std::string& title, const std::string& description,
                 int headerSpacing = 5);

    SettingsCardHeader& header() { return header_; }

private:
    SettingsCardHeader header_;
};

// A card's status or error line: shown only while it holds a message.
class SettingsCardStatusLine : public SettingsCardText {
public:
    explicit SettingsCardStatusLine(const char* styleClass);

    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message);

private:
    std::optional<std::string> message_;
};
