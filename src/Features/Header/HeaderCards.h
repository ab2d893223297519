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

struct SettingsCardServices;

// One row per card of the header: which flag of the popover state is its
// own, which menu's row opens it, where it hangs and what it shows. The
// popover state, the two settings menus, the card factory and the header's
// placement all read this table, so a new settings card is its view plus a
// row here (and the flag it sets).
struct HeaderCard {
    using Popover = HeaderPopoverState::Popover;
    using StateChanged = std::function<void(std::chrono::milliseconds transition)>;
    // A settings menu, acting on the header's own state.
    using MenuMaker = std::unique_ptr<Gtk::Widget> (*)(HeaderPopoverState& state, StateChanged onChange);
    // A tool card on the services the application wires. `closeAll` closes
    // every header card.
    using CardMaker = std::unique_ptr<Gtk::Widget> (*)(const SettingsCardServices& services,
                                                       std::function<void()> closeAll);

    enum class Anchor {
        // Its own header button's top-left corner (the window-size and
        // recognised-text cards, which the header makes itself).
        ownButton,
        // The settings button's top-right corner: the settings stack.
        settingsButton,
    };

    // Where the card's top edge and its right edge (settings stack) or left
    // edge (own button) lie relative to the anchor corner.
    struct Offset {
        int x;
        int y;
    };

    Popover id;
    bool HeaderPopoverState::* flag;
    // The menu whose row opens it; none for the header's own three cards,
    // which their buttons toggle.
    std::optional<Popover> menu = std::nullopt;
    Anchor anchor = Anchor::settingsButton;
    Offset offset = {0, 0};
    // Its row in `menu`, and whether that row shows a chevron.
    const char* title = nullptr;
    bool showsDisclosureIndicator = false;
    // At most one of the two.
    MenuMaker makeMenu = nullptr;
    CardMaker makeCard = nullptr;
};

std::span<const HeaderCard> headerCards();
const HeaderCard& headerCard(HeaderPopoverState::Popover popover);
