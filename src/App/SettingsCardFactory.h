#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/widget.h>

#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"
#include "Features/Header/HeaderCards.h"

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

// The application's card table: every header card, one row each, in the
// order the header's state, menus and placement read them (`HeaderCards.h`):
// its id, the menu whose row opens it with the row's title, and, for a tool's
// card, the view its feature shows, made on the services it acts on. A new
// settings card is its view in its feature and one row here.
class SettingsCardFactory {
public:
    using Services = SettingsCardServices;

    explicit SettingsCardFactory(Services services);

    // The rows the header is made with. A card's view is made each time the
    // card opens; the rows hold copies of the services, so they may outlive
    // the factory. `closeAll` (closes every header card): the colour
    // picker's card runs it once the picker started, the window-size card
    // once a size was chosen.
    std::vector<HeaderCard> cards() const;

private:
    Services services_;
};
