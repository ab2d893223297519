#include "Features/Header/HeaderCards.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/ClipboardPanel/ClipboardSettingsPopover.h"
#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"
#include "Features/DesktopIcons/DesktopIconVisibilitySettingsPopover.h"
#include "Features/InstantSearch/InstantSearchSettingsPopover.h"
#include "Features/KeepAwake/MacAwakeSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"
#include "App/SettingsCardFactory.h"
#include "Features/SoundEQ/SoundEQSettingsPopover.h"
#include "Features/TypingSound/TypingSoundSettingsPopover.h"

namespace {

using Popover = HeaderPopoverState::Popover;
using State = HeaderPopoverState;
using Anchor = HeaderCard::Anchor;
using Services = SettingsCardServices;
using CardView = std::unique_ptr<Gtk::Widget>;

// Beside the settings menu, and beside the "その他" menu.
constexpr int second = SettingsPopoverLayout::secondaryPopoverXOffset;
constexpr int third = SettingsPopoverLayout::tertiaryPopoverXOffset;

template <typename Menu>
CardView makeMenu(State& state, HeaderCard::StateChanged onChange)
{
    return std::make_unique<Menu>(state, std::move(onChange));
}

GlobalShortcutSettingsEnvironment shortcutEnvironment(const Services& services)
{
    return {services.preferences, services.shortcuts, services.permission, services.clock};
}

// The colour picker's actions, with the Input Monitoring page taken from
// the permission service.
ColorEyedropperSettingsPopover::Actions colorEyedropperActions(const Services& services)
{
    auto actions = services.colorEyedropper;
    actions.openInputMonitoringSettings = [&permission = services.permission] {
        permission.openInputMonitoringSettings();
    };
    return actions;
}

// Declaration order of the flags; within the settings stack it is also the
// order the cards cover each other (a menu under the cards it opens) and,
// per menu, the order of its rows.
const auto cards = std::to_array<HeaderCard>({
    {.id = Popover::windowSize, .flag = &State::isWindowSizePopoverPresented, .anchor = Anchor::ownButton,
     .offset = {0, 38}},
    {.id = Popover::settings, .flag = &State::isSettingsPopoverPresented, .offset = {0, 38},
     .makeMenu = &makeMenu<AppSettingsPopover>},
    {.id = Popover::clipboardSettings, .flag = &State::isClipboardSettingsPopoverPresented,
     .menu = Popover::settings, .offset = {second, 38}, .title = "クリップボード",
     .makeCard = [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<ClipboardSettingsPopover>(shortcutEnvironment(services),
                                                           services.clipboardPanelStore);
     }},
    {.id = Popover::instantSearchSettings, .flag = &State::isInstantSearchSettingsPopoverPresented,
     .menu = Popover::settings, .offset = {second, 38}, .title = "AI即時検索",
     .makeCard = [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<InstantSearchSettingsPopover>(shortcutEnvironment(services));
     }},
    {.id = Popover::typingSoundSettings, .flag = &State::isTypingSoundSettingsPopoverPresented,
     .menu = Popover::settings, .offset = {second, 38}, .title = "タイピング音",
     .makeCard = [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<TypingSoundSettingsPopover>(TypingSoundSettingsPopover::Environment{
             services.preferences, services.shortcuts, services.permission, services.typingSounds, services.clock});
     }},
    {.id = Popover::otherSettings, .flag = &State::isOtherSettingsPopoverPresented, .menu = Popover::settings,
     .offset = {second, 156}, .title = "その他", .showsDisclosureIndicator = true,
     .makeMenu = &makeMenu<OtherSettingsPopover>},
    {.id = Popover::colorEyedropperSettings, .flag = &State::isColorEyedropperSettingsPopoverPresented,
     .menu = Popover::otherSettings, .offset = {third, 156}, .title = "カラーピッカー",
     .makeCard = [](const Services& services, std::function<void()> closeAll) -> CardView {
         return std::make_unique<ColorEyedropperSettingsPopover>(std::move(closeAll), services.preferences,
                                                                 colorEyedropperActions(services));
     }},
    {.id = Popover::macAwakeSettings, .flag = &State::isMacAwakeSettingsPopoverPresented,
     .menu = Popover::otherSettings, .offset = {third, 192}, .title = "PC覚醒",
     .makeCard = [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<MacAwakeSettingsPopover>(services.keepAwake, services.preferences);
     }},
    {.id = Popover::desktopIconVisibilitySettings, .flag = &State::isDesktopIconVisibilitySettingsPopoverPresented,
     .menu = Popover::otherSettings, .offset = {third, 228}, .title = "デスクトップ非表示",
     .makeCard = [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<DesktopIconVisibilitySettingsPopover>(services.desktopIcons, services.preferences);
     }},
    {.id = Popover::soundEQSettings, .flag = &State::isSoundEQSettingsPopoverPresented,
     .menu = Popover::otherSettings, .offset = {third, 264}, .title = "サウンドEQ",
     .makeCard = [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<SoundEQSettingsPopover>(services.equalizer, services.preferences, services.clock);
     }},
    {.id = Popover::ocr, .flag = &State::isOCRPopoverPresented, .anchor = Anchor::ownButton, .offset = {0, 38}},
});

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
