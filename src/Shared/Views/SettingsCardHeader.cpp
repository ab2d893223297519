/*
 * Stacks the title row above the wrapping description, `spacing` apart. The title row holds the
 * left-aligned title and, once setAccessory is called, a widget at its right end. Each call adds
 * another accessory.
 */
#include "Shared/Views/SettingsCardHeader.h"

SettingsCardHeader::SettingsCardHeader(const std::string& title, const std::string& description, int spacing)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing), title_(title), description_("card-description", description)
{
    title_.get_style_context()->add_class("card-title");
    title_.set_xalign(0);
    titleRow_.pack_start(title_, Gtk::PACK_SHRINK);
    pack_start(titleRow_, Gtk::PACK_SHRINK);
    pack_start(description_, Gtk::PACK_SHRINK);
    show_all();
}

void SettingsCardHeader::setAccessory(Gtk::Widget& accessory)
{
    titleRow_.pack_end(accessory, Gtk::PACK_SHRINK);
    accessory.show();
}
