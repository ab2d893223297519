#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "Features/Header/HeaderPopoverState.h"

namespace Gtk {
class Widget;
}  // namespace Gtk

// One row per card of the header: which flag of the popover state is its
// own, which menu's row opens it and what that row says, and where it hangs.
// The popover state, the two settings menus and the header's placement read
// this table. What a tool card shows is not the header's: the application's
// card table makes it (`AppHeader::Environment::makeCard`), so a new settings
// card is its view in its feature, a row in that table, and a row here with
// the flag it sets.
struct HeaderCard {
    using Popover = HeaderPopoverState::Popover;
    using StateChanged = std::function<void(std::chrono::milliseconds transition)>;
    // A settings menu, acting on the header's own state.
    using MenuMaker = std::unique_ptr<Gtk::Widget> (*)(HeaderPopoverState& state, StateChanged onChange);

    enum class Anchor {
        // Its own header button's top-left corner (the window-size and
        // recognised-text cards).
        ownButton,
        // The settings button's top-right corner: the settings stack.
        settingsButton,
    };

    // Where the card's top edge and its right edge (settings stack) or left
    // edge (own button) lie relative to the anchor corner.
    struct Offset {
        int x;
        int y;
        bool operator==(const Offset&) const = default;
    };

    Popover id;
    bool HeaderPopoverState::* flag;
    // The menu whose row opens it; none for the header's own three cards,
    // which their buttons toggle.
    std::optional<Popover> menu = std::nullopt;
    Anchor anchor = Anchor::settingsButton;
    // Its row in `menu`, and whether that row shows a chevron.
    const char* title = nullptr;
    bool showsDisclosureIndicator = false;
    // A menu: what makes it, and whether the cards it opens hang beside
    // their rows (otherwise level with the menu's top).
    MenuMaker makeMenu = nullptr;
    bool cardsBesideRows = false;
};

std::span<const HeaderCard> headerCards();
const HeaderCard& headerCard(HeaderPopoverState::Popover popover);

// Where a card hangs, from the menus' layout: a header card 38 px below its
// button's top; a card opened from a menu beside it, its right edge
// `SettingsPopoverLayout::secondaryPopoverXOffset` further left, and its top
// level with the menu's top, with its row's top (a further menu), or 10 px
// above its row's top (a card of a menu whose cards hang beside their rows).
HeaderCard::Offset headerCardOffset(HeaderPopoverState::Popover popover);
