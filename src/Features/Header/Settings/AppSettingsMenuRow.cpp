/*
 * Builds one settings-menu row: a left-aligned single-line title and, only when asked for, a left
 * chevron packed at the row's far end.
 */
#include "Features/Header/Settings/AppSettingsMenuRow.h"

#include "Platform/SymbolIcon.h"

// label_ is made from title_, which is declared before it and so already holds the moved title.
AppSettingsMenuRow::AppSettingsMenuRow(std::string title, bool showsDisclosureIndicator, std::function<void()> action)
    : MenuRowButton(4, std::move(action), Pointing::runsAction), title_(std::move(title)), label_(title_)
{
    get_style_context()->add_class("app-settings-menu-row");
    set_size_request(-1, height);
    set_hexpand(true);

    label_.set_xalign(0);
    label_.set_ellipsize(Pango::ELLIPSIZE_NONE);
    label_.set_single_line_mode(true);
    content().pack_start(label_, Gtk::PACK_SHRINK);
    if (showsDisclosureIndicator) {
        // Left null otherwise, which is what showsDisclosureIndicator() reads.
        disclosureIndicator_ = Platform::SymbolIcon::named("chevron.left", 10);
        disclosureIndicator_->get_style_context()->add_class("disclosure-indicator");
        content().pack_end(*disclosureIndicator_, Gtk::PACK_SHRINK);
    }
    show_all();
}
