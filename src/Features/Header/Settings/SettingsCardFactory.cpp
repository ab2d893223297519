/*
 * Turns a popover id into a newly built card, handing each card the shared services it acts on.
 * Ids without a card of their own give nullptr. The colour picker's actions are completed here by
 * adding the permission service's Input Monitoring page to the configured ones.
 */
#include "Features/Header/Settings/SettingsCardFactory.h"

#include "Features/Header/Settings/ClipboardSettingsPopover.h"
#include "Features/Header/Settings/ColorEyedropperSettingsPopover.h"
#include "Features/Header/Settings/DesktopIconVisibilitySettingsPopover.h"
#include "Features/Header/Settings/InstantSearchSettingsPopover.h"
#include "Features/Header/Settings/MacAwakeSettingsPopover.h"
#include "Features/Header/Settings/SoundEQSettingsPopover.h"
#include "Features/Header/Settings/TypingSoundSettingsPopover.h"

SettingsCardFactory::SettingsCardFactory(Services services) : services_(services) {}

ColorEyedropperSettingsPopover::Actions SettingsCardFactory::colorEyedropperActions() const
{
    // Copies the configured actions and overrides only openInputMonitoringSettings.
    auto actions = services_.colorEyedropper;
    // The lambda binds a reference to the permission service itself, not to the factory, so it
    // stays valid after the factory is gone, as long as that service lives.
    actions.openInputMonitoringSettings = [&permission = services_.permission] {
        permission.openInputMonitoringSettings();
    };
    return actions;
}

std::unique_ptr<Gtk::Widget> SettingsCardFactory::makeCard(HeaderPopoverState::Popover popover,
                                                           std::function<void()> closeAll) const
{
    using Popover = HeaderPopoverState::Popover;
    // Built anew on each call and shared by the clipboard and instant-search cards.
    const GlobalShortcutSettingsEnvironment shortcutEnvironment{services_.preferences, services_.shortcuts,
                                                                services_.permission, services_.clock};
    switch (popover) {
    case Popover::clipboardSettings:
        return std::make_unique<ClipboardSettingsPopover>(shortcutEnvironment, services_.clipboardPanelStore);
    case Popover::instantSearchSettings:
        return std::make_unique<InstantSearchSettingsPopover>(shortcutEnvironment);
    case Popover::typingSoundSettings:
        return std::make_unique<TypingSoundSettingsPopover>(TypingSoundSettingsPopover::Environment{
            services_.preferences, services_.shortcuts, services_.permission, services_.typingSounds,
            services_.clock});
    case Popover::colorEyedropperSettings:
        // closeAll is moved into the card, which runs it only after a successful picker start.
        return std::make_unique<ColorEyedropperSettingsPopover>(std::move(closeAll), services_.preferences,
                                                                colorEyedropperActions());
    case Popover::macAwakeSettings:
        return std::make_unique<MacAwakeSettingsPopover>(services_.keepAwake, services_.preferences);
    case Popover::desktopIconVisibilitySettings:
        return std::make_unique<DesktopIconVisibilitySettingsPopover>(services_.desktopIcons, services_.preferences);
    case Popover::soundEQSettings:
        return std::make_unique<SoundEQSettingsPopover>(services_.equalizer, services_.preferences, services_.clock);
    // Menus and the header's own cards are built elsewhere; naming every case keeps the switch
    // exhaustive.
    case Popover::windowSize:
    case Popover::settings:
    case Popover::otherSettings:
    case Popover::ocr:
        return nullptr;
    }
    // Reached only for a value outside the enum's named cases.
    return nullptr;
}
