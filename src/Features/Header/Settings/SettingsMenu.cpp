/*
 * Builds a settings menu's rows from the header's card table and turns a row click into showing
 * that card, then tells the header with the row transition's duration.
 */
#include "Features/Header/Settings/SettingsMenu.h"

#include "Features/Header/HeaderCards.h"

SettingsMenu::SettingsMenu(HeaderPopoverState& state, StateChanged onChange, HeaderPopoverState::Popover menu)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, rowSpacing), state_(state), onChange_(std::move(onChange)), menu_(menu)
{
    get_style_context()->add_class("app-settings-popover");
    set_size_request(width, -1);
    // Rows keep the table's order; cards hung from the other menu are skipped.
    for (const HeaderCard& card : state.cards().all()) {
        if (card.menu != menu) {
            continue;
        }
        // The row is owned by this box once packed; rows_ only points at it.
        auto* row = Gtk::make_managed<AppSettingsMenuRow>(card.title, card.showsDisclosureIndicator,
                                                          [this, id = card.id] { choose(id); });
        rows_.push_back(row);
        pack_start(*row, Gtk::PACK_SHRINK);
    }
    show_all();
}

void SettingsMenu::choose(HeaderPopoverState::Popover card)
{
    // A menu that is fading out after being closed opens nothing.
    if (!state_.isVisible(menu_)) {
        return;
    }
    state_.show(card);
    if (onChange_) {
        onChange_(rowActionTransition);
    }
}
