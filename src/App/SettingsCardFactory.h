#pragma once

#include <functional>
#include <memory>

#include <gtkmm/widget.h>

#include "Features/Header/HeaderPopoverState.h"
#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"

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

// What the tool cards of the settings stack act on. The application's wiring
// fills it with the shared instances, tests with their own.
struct SettingsCardServices {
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

// Makes the cards of the settings stack below the two menus, each with the
// services it acts on, as the card table's rows say. The header asks it for
// a new card each time one opens.
class SettingsCardFactory {
public:
    using Services = SettingsCardServices;

    explicit SettingsCardFactory(Services services);

    // The card of `popover`; nullptr for the two menus and for the header's
    // own cards (window size, recognised text). `closeAll` closes every
    // header card: the colour picker's card runs it once the picker started.
    std::unique_ptr<Gtk::Widget> makeCard(HeaderPopoverState::Popover popover, std::function<void()> closeAll) const;

private:
    Services services_;
};
