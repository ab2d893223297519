/*
 * Implements the card column with its header on top, and the status line whose visibility follows
 * whether it holds a message.
 */
#include "Shared/Views/SettingsCard.h"

SettingsCard::SettingsCard(const char* styleClass, int width, const std::string& title, const std::string& description,
                           int headerSpacing)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), header_(title, description, headerSpacing)
{
    get_style_context()->add_class("settings-card");
    get_style_context()->add_class(styleClass);
    set_size_request(width, -1);
    pack_start(header_, Gtk::PACK_SHRINK);
}

SettingsCardStatusLine::SettingsCardStatusLine(const char* styleClass) : SettingsCardText(styleClass)
{
    // Hidden until there is a message, whatever shows the card.
    set_no_show_all(true);
}

void SettingsCardStatusLine::setMessage(std::optional<std::string> message)
{
    message_ = std::move(message);
    // Setting nullopt blanks the label as well as hiding it, so no earlier message stays in the
    // hidden label.
    set_text(message_.value_or(""));
    set_visible(message_.has_value());
}
