#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Features/Header/HeaderPopoverState.h"

namespace Gtk {
class Widget;
}  // namespace Gtk

// One row per card of the header: its id, which menu's row opens it and
// what that row says, where it hangs and what it shows. The application
// hands the header its rows in order (`AppHeader::Environment::cards`), each
// tool's card made by its feature's view, so a new settings card is its view
// and one row in the application's table; the header's tests hand in their
// own. The popover state, the menus and the placement read the rows.
struct HeaderCard {
    using Popover = HeaderCardId;
    using StateChanged = std::function<void(std::chrono::milliseconds transition)>;
    // A settings menu, acting on the header's own state.
    using MenuMaker = std::unique_ptr<Gtk::Widget> (*)(HeaderPopoverState& state, StateChanged onChange);
    // A card's content; `closeAll` closes every header card.
    using CardMaker = std::function<std::unique_ptr<Gtk::Widget>(std::function<void()> closeAll)>;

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
    // A card: what it shows, made anew each time it opens. Without it the
    // card stays empty (the recognised-text card's content is the header's).
    CardMaker makeCard{};

    // `makeMenu` for a menu view taking the state and the change handler.
    template <typename Menu>
    static std::unique_ptr<Gtk::Widget> menuView(HeaderPopoverState& state, StateChanged onChange)
    {
        return std::make_unique<Menu>(state, std::move(onChange));
    }
};

// The header's cards, in the order the application hands them in: the
// order of the popover state's flags; within the settings stack also the
// order the cards cover each other (a menu under the cards it opens) and,
// per menu, the order of its rows. A row naming a card twice or hanging
// from a menu that is not an earlier row is a build mistake: the program
// stops at once.
class HeaderCards {
public:
    HeaderCards() = default;
    explicit HeaderCards(std::vector<HeaderCard> rows);

    std::span<const HeaderCard> all() const { return rows_; }
    const std::vector<HeaderCardId>& ids() const { return ids_; }
    // The row of `id`; a card without a row stops the program.
    const HeaderCard& card(HeaderCardId id) const;
    // Where `id`'s row lies in the table.
    std::size_t indexOf(HeaderCardId id) const;

    // Where a card hangs, from the menus' layout: a header card 38 px below
    // its button's top; a card opened from a menu beside it, its right edge
    // `SettingsPopoverLayout::secondaryPopoverXOffset` further left, and its
    // top level with the menu's top, with its row's top (a further menu), or
    // 10 px above its row's top (a card of a menu whose cards hang beside
    // their rows).
    HeaderCard::Offset offset(HeaderCardId id) const;

private:
    // The row of `card` in its menu, counted from 0.
    int rowIndex(const HeaderCard& card) const;

    std::vector<HeaderCard> rows_;
    std::vector<HeaderCardId> ids_;
};
