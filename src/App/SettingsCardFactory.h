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

// What the tool cards of the header act on. The application's wiring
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

// The application's card table: for each header card whose content is a
// tool's, the view its feature shows, made on the services it acts on. The
// header asks it for a new card each time one opens
// (`AppHeader::Environment::makeCard`); a new card is its view and one row
// here (with the header's row for its menu entry).
class SettingsCardFactory {
public:
    using Services = SettingsCardServices;

    explicit SettingsCardFactory(Services services);

    // The card of `popover`; nullptr for the two menus, which the header makes,
    // and for the recognised-text card, whose text is the header's. `closeAll`
    // closes every header card: the colour picker's card runs it once the
    // picker started, the window-size card once a size was chosen.
    std::unique_ptr<Gtk::Widget> makeCard(HeaderPopoverState::Popover popover, std::function<void()> closeAll) const;

private:
    Services services_;
};
