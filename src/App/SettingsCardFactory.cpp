#include "App/SettingsCardFactory.h"

#include <algorithm>
#include <array>

#include "Features/ClipboardPanel/ClipboardSettingsPopover.h"
#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"
#include "Features/DesktopIcons/DesktopIconVisibilitySettingsPopover.h"
#include "Features/Dock/WindowSizePopover.h"
#include "Features/InstantSearch/InstantSearchSettingsPopover.h"
#include "Features/KeepAwake/MacAwakeSettingsPopover.h"
#include "Features/SoundEQ/SoundEQSettingsPopover.h"
#include "Features/TypingSound/TypingSoundSettingsPopover.h"

namespace {

using Popover = HeaderPopoverState::Popover;
using Services = SettingsCardServices;
using CardView = std::unique_ptr<Gtk::Widget>;

struct CardRow {
    Popover id;
    CardView (*make)(const Services& services, std::function<void()> closeAll);
};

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

const auto rows = std::to_array<CardRow>({
    {Popover::windowSize,
     [](const Services& services, std::function<void()> closeAll) -> CardView {
         return std::make_unique<WindowSizePopover>(services.preferences, std::move(closeAll));
     }},
    {Popover::clipboardSettings,
     [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<ClipboardSettingsPopover>(shortcutEnvironment(services),
                                                           services.clipboardPanelStore);
     }},
    {Popover::instantSearchSettings,
     [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<InstantSearchSettingsPopover>(shortcutEnvironment(services));
     }},
    {Popover::typingSoundSettings,
     [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<TypingSoundSettingsPopover>(TypingSoundSettingsPopover::Environment{
             services.preferences, services.shortcuts, services.permission, services.typingSounds, services.clock});
     }},
    {Popover::colorEyedropperSettings,
     [](const Services& services, std::function<void()> closeAll) -> CardView {
         return std::make_unique<ColorEyedropperSettingsPopover>(std::move(closeAll), services.preferences,
                                                                 colorEyedropperActions(services));
     }},
    {Popover::macAwakeSettings,
     [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<MacAwakeSettingsPopover>(services.keepAwake, services.preferences);
     }},
    {Popover::desktopIconVisibilitySettings,
     [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<DesktopIconVisibilitySettingsPopover>(services.desktopIcons, services.preferences);
     }},
    {Popover::soundEQSettings,
     [](const Services& services, std::function<void()>) -> CardView {
         return std::make_unique<SoundEQSettingsPopover>(services.equalizer, services.preferences, services.clock);
     }},
});

}  // namespace

SettingsCardFactory::SettingsCardFactory(Services services) : services_(services) {}

std::unique_ptr<Gtk::Widget> SettingsCardFactory::makeCard(HeaderPopoverState::Popover popover,
                                                           std::function<void()> closeAll) const
{
    const auto* row = std::ranges::find(rows, popover, &CardRow::id);
    return row == rows.end() ? nullptr : row->make(services_, std::move(closeAll));
}
