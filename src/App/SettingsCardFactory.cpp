/*
 * Builds the header's card table. Each row pairs a popover id with its anchor, parent menu and
 * title, plus a maker closure that builds the card's view on demand. The helpers in the anonymous
 * namespace put together each card's environment from the shared service bundle. cards() captures
 * that bundle by value in every closure, so the rows stay usable after the factory is gone.
 */
#include "App/SettingsCardFactory.h"

#include <utility>

#include "Features/ClipboardPanel/ClipboardSettingsPopover.h"
#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"
#include "Features/DesktopIcons/DesktopIconVisibilitySettingsPopover.h"
#include "Features/Dock/WindowSizePopover.h"
#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"
#include "Features/InstantSearch/InstantSearchSettingsPopover.h"
#include "Features/KeepAwake/MacAwakeSettingsPopover.h"
#include "Features/SoundEQ/SoundEQSettingsPopover.h"
#include "Features/TypingSound/TypingSoundSettingsPopover.h"

namespace {

using Popover = HeaderPopoverState::Popover;
using Anchor = HeaderCard::Anchor;
using Services = SettingsCardServices;
using CardView = std::unique_ptr<Gtk::Widget>;
using CloseAll = std::function<void()>;

GlobalShortcutSettingsEnvironment shortcutEnvironment(const Services& services)
{
    // The list is positional, so the four references must follow the environment's member order.
    return {services.preferences, services.shortcuts, services.permission, services.clock};
}

// The colour picker's actions, with the Input Monitoring page taken from
// the permission service.
ColorEyedropperSettingsPopover::Actions colorEyedropperActions(const Services& services)
{
    // Works on a copy, so only the copy gets the Input Monitoring handler and the bundle's own
    // actions stay as given.
    auto actions = services.colorEyedropper;
    // Captures the permission service itself, not the bundle, so the handler stays valid as long
    // as that service lives.
    actions.openInputMonitoringSettings = [&permission = services.permission] {
        permission.openInputMonitoringSettings();
    };
    return actions;
}

}  // namespace

// The bundle is moved in; its references still point at the caller's services.
SettingsCardFactory::SettingsCardFactory(Services services) : services_(std::move(services)) {}

std::vector<HeaderCard> SettingsCardFactory::cards() const
{
    // Each maker holds its own copy of the services: references to the
    // process-wide instances and the colour picker's actions.
    const Services& s = services_;
    // Rows use designated initialisers, so any field left out keeps HeaderCard's default; the OCR
    // row sets neither makeCard nor makeMenu.
    return {
        {.id = Popover::windowSize,
         .anchor = Anchor::ownButton,
         .makeCard = [s](CloseAll closeAll) -> CardView {
             // Only this card and the colour picker's keep closeAll; the other makers ignore it.
             return std::make_unique<WindowSizePopover>(s.preferences, std::move(closeAll));
         }},
        {.id = Popover::settings, .makeMenu = &HeaderCard::menuView<AppSettingsPopover>},
        {.id = Popover::clipboardSettings,
         .menu = Popover::settings,
         .title = "クリップボード",
         .makeCard = [s](CloseAll) -> CardView {
             return std::make_unique<ClipboardSettingsPopover>(shortcutEnvironment(s), s.clipboardPanelStore);
         }},
        {.id = Popover::instantSearchSettings,
         .menu = Popover::settings,
         .title = "AI即時検索",
         .makeCard = [s](CloseAll) -> CardView {
             return std::make_unique<InstantSearchSettingsPopover>(shortcutEnvironment(s));
         }},
        {.id = Popover::typingSoundSettings,
         .menu = Popover::settings,
         .title = "タイピング音",
         .makeCard = [s](CloseAll) -> CardView {
             // Brace-listed environment: the five services must follow that struct's member order.
             return std::make_unique<TypingSoundSettingsPopover>(TypingSoundSettingsPopover::Environment{
                 s.preferences, s.shortcuts, s.permission, s.typingSounds, s.clock});
         }},
        {.id = Popover::otherSettings,
         .menu = Popover::settings,
         .title = "その他",
         .showsDisclosureIndicator = true,
         .makeMenu = &HeaderCard::menuView<OtherSettingsPopover>,
         .cardsBesideRows = true},
        {.id = Popover::colorEyedropperSettings,
         .menu = Popover::otherSettings,
         .title = "カラーピッカー",
         .makeCard = [s](CloseAll closeAll) -> CardView {
             // Gets closeAll and the actions copy whose Input Monitoring entry calls the
             // permission service.
             return std::make_unique<ColorEyedropperSettingsPopover>(std::move(closeAll), s.preferences,
                                                                     colorEyedropperActions(s));
         }},
        {.id = Popover::macAwakeSettings,
         .menu = Popover::otherSettings,
         .title = "PC覚醒",
         .makeCard = [s](CloseAll) -> CardView {
             return std::make_unique<MacAwakeSettingsPopover>(s.keepAwake, s.preferences);
         }},
        {.id = Popover::desktopIconVisibilitySettings,
         .menu = Popover::otherSettings,
         .title = "デスクトップ非表示",
         .makeCard = [s](CloseAll) -> CardView {
             return std::make_unique<DesktopIconVisibilitySettingsPopover>(s.desktopIcons, s.preferences);
         }},
        {.id = Popover::soundEQSettings,
         .menu = Popover::otherSettings,
         .title = "サウンドEQ",
         .makeCard = [s](CloseAll) -> CardView {
             // Like every maker here, this one builds a fresh view each time its card opens.
             return std::make_unique<SoundEQSettingsPopover>(s.equalizer, s.preferences, s.clock);
         }},
        // The recognised text is the header's own.
        {.id = Popover::ocr, .anchor = Anchor::ownButton},
    };
}
