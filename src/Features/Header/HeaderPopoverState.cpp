#include "Features/Header/HeaderPopoverState.h"

#include <algorithm>

#include "Features/Header/HeaderCards.h"

namespace {

using Popover = HeaderPopoverState::Popover;

// Whether `card` opens, directly or through further menus, from `menu`.
bool liesBelow(const HeaderCard& card, Popover menu)
{
    for (auto above = card.menu; above; above = headerCard(*above).menu) {
        if (*above == menu) {
            return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<Popover>& HeaderPopoverState::allPopovers()
{
    static const std::vector<Popover> popovers = [] {
        std::vector<Popover> ids;
        for (const HeaderCard& card : headerCards()) {
            ids.push_back(card.id);
        }
        return ids;
    }();
    return popovers;
}

bool& HeaderPopoverState::flag(Popover popover)
{
    return this->*headerCard(popover).flag;
}

bool HeaderPopoverState::isPresented(Popover popover) const
{
    return this->*headerCard(popover).flag;
}

bool HeaderPopoverState::isVisible(Popover popover) const
{
    const auto menu = headerCard(popover).menu;
    return isPresented(popover) && (!menu || isVisible(*menu));
}

void HeaderPopoverState::toggleHeaderLevel(Popover popover)
{
    const bool wasPresented = isPresented(popover);
    closeHeaderPopovers();
    flag(popover) = !wasPresented;
}

void HeaderPopoverState::toggleWindowSizePopover() { toggleHeaderLevel(Popover::windowSize); }
void HeaderPopoverState::toggleSettingsPopover() { toggleHeaderLevel(Popover::settings); }
void HeaderPopoverState::toggleOCRPopover() { toggleHeaderLevel(Popover::ocr); }

void HeaderPopoverState::closeHeaderPopovers()
{
    for (const HeaderCard& card : headerCards()) {
        this->*card.flag = false;
    }
}

bool HeaderPopoverState::hasPresentedHeaderPopover() const
{
    return std::ranges::any_of(headerCards(), [this](const HeaderCard& card) { return this->*card.flag; });
}

void HeaderPopoverState::show(Popover popover)
{
    const auto menu = headerCard(popover).menu;
    if (!menu) {
        return;
    }
    for (const HeaderCard& card : headerCards()) {
        if (liesBelow(card, *menu)) {
            this->*card.flag = false;
        }
    }
    flag(popover) = true;
}
