#include "Features/Header/Settings/SettingsMenu.h"

SettingsMenu::SettingsMenu(HeaderPopoverState& state, StateChanged onChange, HeaderPopoverState::Popover menu,
                           const std::array<Row, 4>& table)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), state_(state), onChange_(std::move(onChange)), menu_(menu)
{
    get_style_context()->add_class("app-settings-popover");
    set_size_request(width, -1);
    for (std::size_t index = 0; index < table.size(); ++index) {
        const auto show = table[index].show;
        rows_[index] = Gtk::make_managed<AppSettingsMenuRow>(table[index].title, table[index].showsDisclosureIndicator,
                                                             [this, show] { choose(show); });
        pack_start(*rows_[index], Gtk::PACK_SHRINK);
    }
    show_all();
}

void SettingsMenu::choose(void (HeaderPopoverState::*show)())
{
    if (!state_.isVisible(menu_)) {
        return;
    }
    (state_.*show)();
    if (onChange_) {
        onChange_(rowActionTransition);
    }
}
