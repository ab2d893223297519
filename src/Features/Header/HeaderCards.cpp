/*
 * Holds the header's card table and answers lookups and placement from it. The constructor checks
 * each row against the rows before it: no id may appear twice, and any menu a row names must be an
 * earlier row that has `makeMenu`. It aborts with a message on the first mistake and builds `ids_`
 * in row order. `card`, `offset` and `rowIndex` all look rows up through `indexOf`, so a card with
 * no row also aborts. `offset` derives a card's position recursively from its menu's offset.
 */
#include "Features/Header/HeaderCards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Features/Header/Settings/AppSettingsPopover.h"

namespace {

using Popover = HeaderPopoverState::Popover;

// A header card hangs this far below its button's top.
constexpr int belowButton = 38;

// Prints to stderr and aborts; it neither throws nor returns.
[[noreturn]] void tableMistake(const std::string& what)
{
    std::fprintf(stderr, "The header's card table is wrong: %s\n", what.c_str());
    std::abort();
}

}  // namespace

HeaderCards::HeaderCards(std::vector<HeaderCard> rows) : rows_(std::move(rows))
{
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const HeaderCard& row = rows_[index];
        // Only earlier rows are searched, so each menu chain steps to strictly earlier rows and
        // the recursion in `offset` ends.
        const std::span<const HeaderCard> earlier(rows_.data(), index);
        const std::string name(row.id.name());
        if (std::ranges::find(earlier, row.id, &HeaderCard::id) != earlier.end()) {
            tableMistake(name + " has two rows");
        }
        if (row.menu) {
            const auto menu = std::ranges::find(earlier, *row.menu, &HeaderCard::id);
            if (menu == earlier.end() || !menu->makeMenu) {
                tableMistake(name + " hangs from " + std::string(row.menu->name()) + ", which is no earlier menu");
            }
        }
        ids_.push_back(row.id);
    }
}

std::size_t HeaderCards::indexOf(Popover id) const
{
    // Linear search over the ids, in row order.
    const auto found = std::ranges::find(ids_, id);
    if (found == ids_.end()) {
        // A card named without a row: a build mistake.
        tableMistake(std::string(id.name()) + " has no row");
    }
    return static_cast<std::size_t>(found - ids_.begin());
}

const HeaderCard& HeaderCards::card(Popover id) const
{
    return rows_[indexOf(id)];
}

int HeaderCards::rowIndex(const HeaderCard& card) const
{
    const auto above = rows_.begin() + static_cast<std::ptrdiff_t>(indexOf(card.id));
    // Counts the earlier rows that share this card's menu; for a menu's rows A, B and C, C gets 2.
    return static_cast<int>(
        std::count_if(rows_.begin(), above, [&card](const HeaderCard& other) { return other.menu == card.menu; }));
}

HeaderCard::Offset HeaderCards::offset(Popover id) const
{
    static_assert(SettingsPopoverLayout::tertiaryPopoverXOffset == 2 * SettingsPopoverLayout::secondaryPopoverXOffset,
                  "each level of the cascade steps left by the same amount");
    const HeaderCard& row = card(id);
    // A header-level card sits at x 0 and 38 px below its button's top, and the recursion ends
    // here.
    if (!row.menu) {
        return {0, belowButton};
    }
    const HeaderCard& menu = card(*row.menu);
    const HeaderCard::Offset menuOffset = offset(menu.id);
    // Example: a first-level menu's third row gets 38 + padding + 2 × rowPitch.
    const int rowTop = menuOffset.y + SettingsMenu::padding + rowIndex(row) * SettingsMenu::rowPitch;
    int top = menuOffset.y;
    // A further menu starts level with its row; a card of a menu with `cardsBesideRows` starts one
    // padding above its row; any other card starts level with the menu's top.
    if (row.makeMenu) {
        top = rowTop;
    } else if (menu.cardsBesideRows) {
        top = rowTop - SettingsMenu::padding;
    }
    // Each level adds one step: the settings menu's cards step once and their cards twice, as the
    // assert above requires.
    return {menuOffset.x + SettingsPopoverLayout::secondaryPopoverXOffset, top};
}
