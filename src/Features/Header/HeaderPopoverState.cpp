/*
 * Keeps one presented flag per card row, in the table's row order, and answers which cards are
 * open and visible. The default constructor uses an empty table, so any lookup through it aborts.
 * A card is visible only when it and every menu above it is presented, so closing a menu hides its
 * descendants while their flags stay set. Toggling a header-level card closes all others first.
 * `show` opens a card from a menu after closing everything under that menu.
 */
#include "Features/Header/HeaderPopoverState.h"

#include <algorithm>

#include "Features/Header/HeaderCards.h"

namespace {

using Popover = HeaderPopoverState::Popover;

// Whether `card` opens, directly or through further menus, from `menu`.
bool liesBelow(const HeaderCards& cards, const HeaderCard& card, Popover menu)
{
    // Walks up the menu chain; the table puts menus only in earlier rows, so the walk ends.
    for (auto above = card.menu; above; above = cards.card(*above).menu) {
        if (*above == menu) {
            return true;
        }
    }
    return false;
}

}  // namespace

HeaderPopoverState::HeaderPopoverState() : HeaderPopoverState(std::make_shared<const HeaderCards>()) {}

// One flag per row, all false to start.
HeaderPopoverState::HeaderPopoverState(std::shared_ptr<const HeaderCards> cards)
    : cards_(std::move(cards)), presented_(cards_->all().size(), false)
{
}

const std::vector<Popover>& HeaderPopoverState::allPopovers() const
{
    return cards_->ids();
}

bool HeaderPopoverState::isPresented(Popover popover) const
{
    return presented_[cards_->indexOf(popover)];
}

void HeaderPopoverState::setPresented(Popover popover, bool isPresented)
{
    presented_[cards_->indexOf(popover)] = isPresented;
}

bool HeaderPopoverState::isVisible(Popover popover) const
{
    const auto menu = cards_->card(popover).menu;
    return isPresented(popover) && (!menu || isVisible(*menu));
}

void HeaderPopoverState::toggleHeaderLevel(Popover popover)
{
    // Read before closing, because closing clears it: an open card toggles to closed, and a closed
    // one opens alone.
    const bool wasPresented = isPresented(popover);
    closeHeaderPopovers();
    setPresented(popover, !wasPresented);
}

void HeaderPopoverState::toggleWindowSizePopover()
{
    toggleHeaderLevel(Popover::windowSize);
}
void HeaderPopoverState::toggleSettingsPopover()
{
    toggleHeaderLevel(Popover::settings);
}
void HeaderPopoverState::toggleOCRPopover()
{
    toggleHeaderLevel(Popover::ocr);
}

void HeaderPopoverState::closeHeaderPopovers()
{
    presented_.assign(presented_.size(), false);
}

bool HeaderPopoverState::hasPresentedHeaderPopover() const
{
    // True for any set flag, including that of a card hidden because its menu is closed.
    return std::ranges::find(presented_, true) != presented_.end();
}

void HeaderPopoverState::show(Popover popover)
{
    const auto menu = cards_->card(popover).menu;
    // A header-level card has no siblings to close, and `show` leaves it untouched.
    if (!menu) {
        return;
    }
    const auto rows = cards_->all();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // Clears every card under the same menu, the card itself and deeper levels included,
        // before setting this card's flag.
        if (liesBelow(*cards_, rows[index], *menu)) {
            presented_[index] = false;
        }
    }
    setPresented(popover, true);
}
