/*
 * Builds the row: the title label takes the spare width on the left and the switch keeps its
 * natural size, centred, at the right end.
 */
#include "Shared/Views/SettingsSwitchRow.h"

SettingsSwitchRow::SettingsSwitchRow(const std::string& title) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), title_(title)
{
    get_style_context()->add_class("settings-switch-row");
    title_.get_style_context()->add_class("switch-title");
    title_.set_xalign(0);
    pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
    switch_.set_valign(Gtk::ALIGN_CENTER);
    pack_end(switch_, Gtk::PACK_SHRINK);
    show_all();
}
