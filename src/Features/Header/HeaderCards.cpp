#include "Features/Header/HeaderCards.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"

namespace {

using Popover = HeaderPopoverState::Popover;
using State = HeaderPopoverState;
using Anchor = HeaderCard::Anchor;
using CardView = std::unique_ptr<Gtk::Widget>;

// A header card hangs this far below its button's top.
constexpr int belowButton = 38;

template <typename Menu>
CardView makeMenu(State& state, HeaderCard::StateChanged onChange)
{
    return std::make_unique<Menu>(state, std::move(onChange));
}

// Declaration order of the flags; within the settings stack it is also the
// order the cards cover each other (a menu under the cards it opens) and,
// per menu, the order of its rows.
const auto cards = std::to_array<HeaderCard>({
    {.id = Popover::windowSize, .flag = &State::isWindowSizePopoverPresented, .anchor = Anchor::ownButton},
    {.id = Popover::settings, .flag = &State::isSettingsPopoverPresented, .makeMenu = &makeMenu<AppSettingsPopover>},
    {.id = Popover::clipboardSettings, .flag = &State::isClipboardSettingsPopoverPresented,
     .menu = Popover::settings, .title = "クリップボード"},
    {.id = Popover::instantSearchSettings, .flag = &State::isInstantSearchSettingsPopoverPresented,
     .menu = Popover::settings, .title = "AI即時検索"},
    {.id = Popover::typingSoundSettings, .flag = &State::isTypingSoundSettingsPopoverPresented,
     .menu = Popover::settings, .title = "タイピング音"},
    {.id = Popover::otherSettings, .flag = &State::isOtherSettingsPopoverPresented, .menu = Popover::settings,
     .title = "その他", .showsDisclosureIndicator = true, .makeMenu = &makeMenu<OtherSettingsPopover>,
     .cardsBesideRows = true},
    {.id = Popover::colorEyedropperSettings, .flag = &State::isColorEyedropperSettingsPopoverPresented,
     .menu = Popover::otherSettings, .title = "カラーピッカー"},
    {.id = Popover::macAwakeSettings, .flag = &State::isMacAwakeSettingsPopoverPresented,
     .menu = Popover::otherSettings, .title = "PC覚醒"},
    {.id = Popover::desktopIconVisibilitySettings, .flag = &State::isDesktopIconVisibilitySettingsPopoverPresented,
     .menu = Popover::otherSettings, .title = "デスクトップ非表示"},
    {.id = Popover::soundEQSettings, .flag = &State::isSoundEQSettingsPopoverPresented,
     .menu = Popover::otherSettings, .title = "サウンドEQ"},
    {.id = Popover::ocr, .flag = &State::isOCRPopoverPresented, .anchor = Anchor::ownButton},
});

// The row of `card` in its menu, counted from 0.
int rowIndex(const HeaderCard& card)
{
    const auto rowsAbove = std::ranges::count_if(cards.begin(), std::ranges::find(cards, card.id, &HeaderCard::id),
                                                 [&card](const HeaderCard& other) { return other.menu == card.menu; });
    return static_cast<int>(rowsAbove);
}

}  // namespace

std::span<const HeaderCard> headerCards()
{
    return cards;
}

const HeaderCard& headerCard(Popover popover)
{
    const auto* card = std::ranges::find(cards, popover, &HeaderCard::id);
    if (card == cards.end()) {
        // A card named in the state without a row here: a build mistake.
        std::abort();
    }
    return *card;
}

HeaderCard::Offset headerCardOffset(Popover popover)
{
    static_assert(SettingsPopoverLayout::tertiaryPopoverXOffset == 2 * SettingsPopoverLayout::secondaryPopoverXOffset,
                  "each level of the cascade steps left by the same amount");
    const HeaderCard& card = headerCard(popover);
    if (!card.menu) {
        return {0, belowButton};
    }
    const HeaderCard& menu = headerCard(*card.menu);
    const HeaderCard::Offset menuOffset = headerCardOffset(menu.id);
    const int rowTop = menuOffset.y + SettingsMenu::padding + rowIndex(card) * SettingsMenu::rowPitch;
    int top = menuOffset.y;
    if (card.makeMenu) {
        top = rowTop;
    } else if (menu.cardsBesideRows) {
        top = rowTop - SettingsMenu::padding;
    }
    return {menuOffset.x + SettingsPopoverLayout::secondaryPopoverXOffset, top};
}
