#pragma once

#include <functional>
#include <memory>

#include <gtkmm/widget.h>

#include "Features/Header/HeaderPopoverState.h"
#include "Features/Header/Settings/ColorEyedropperSettingsPopover.h"

class ClipboardPanelStore;
class DesktopIconVisibilityService;
class GlobalKeyboardPermissionService;
class GlobalShortcutManager;
class MacAwakePowerService;
class SystemAudioEqualizerService;
class TypingSoundService;

namespace Platform {
class Clock;
class Preferences;
}  // namespace Platform

// Makes the cards of the settings stack below the two menus, one for each
// popover, with the services they act on. The header asks it for a new card
// each time one opens; the application's wiring fills `Services` with the
// shared instances, tests with their own.
class SettingsCardFactory {
public:
    struct Services {
        Platform::Preferences& preferences;
        // The clock the shortcut cards' switches slide on.
        Platform::Clock& clock;
        GlobalShortcutManager& shortcuts;
        GlobalKeyboardPermissionService& permission;
        ClipboardPanelStore& clipboardPanelStore;
        TypingSoundService& typingSounds;
        SystemAudioEqualizerService& equalizer;
        MacAwakePowerService& keepAwake;
        DesktopIconVisibilityService& desktopIcons;
        // The colour picker's start and its screen-reading help page; the
        // Input Monitoring page comes from `permission`.
        ColorEyedropperSettingsPopover::Actions colorEyedropper = {};
    };

    explicit SettingsCardFactory(Services services);

    // The card of `popover`; nullptr for the two menus and for the header's
    // own cards (window size, recognised text). `closeAll` closes every
    // header card: the colour picker's card runs it once the picker started.
    std::unique_ptr<Gtk::Widget> makeCard(HeaderPopoverState::Popover popover, std::function<void()> closeAll) const;

private:
    ColorEyedropperSettingsPopover::Actions colorEyedropperActions() const;

    Services services_;
};
