/*
 * Styles the label, aligns it left, fills its width and wraps at words, or inside a word too long
 * for a line.
 */
#include "Shared/Views/SettingsCardText.h"

SettingsCardText::SettingsCardText(const char* styleClass, const std::string& text) : Gtk::Label(text)
{
    get_style_context()->add_class(styleClass);
    set_xalign(0);
    set_line_wrap(true);
    set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    set_max_width_chars(1);
    set_halign(Gtk::ALIGN_FILL);
}
