#include "Shared/Views/SettingsCardHeader.h"

SettingsCardHeader::SettingsCardHeader(const std::string& title, const std::string& description, int spacing)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing), title_(title), description_(description)
{
    title_.get_style_context()->add_class("card-title");
    title_.set_xalign(0);
    pack_start(title_, Gtk::PACK_SHRINK);

    description_.get_style_context()->add_class("card-description");
    description_.set_xalign(0);
    description_.set_line_wrap(true);
    description_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // A narrow natural width: the card decides the width, the text wraps to it.
    description_.set_max_width_chars(1);
    description_.set_halign(Gtk::ALIGN_FILL);
    pack_start(description_, Gtk::PACK_SHRINK);
    show_all();
}
