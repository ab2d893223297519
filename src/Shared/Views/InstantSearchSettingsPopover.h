#pragma once

#include <gtkmm/box.h>

#include "Shared/Views/GlobalShortcutSettingsPanel.h"

// The card behind the settings menu's "AI即時検索" row: the switch of the
// Ctrl+C-twice instant search, bound to
// "GlobalShortcutPreference.commandCTwiceInstantSearchEnabled" and started and
// stopped through the shortcut manager.
class InstantSearchSettingsPopover final : public Gtk::Box {
public:
    static constexpr int width = 380;

    InstantSearchSettingsPopover();
    explicit InstantSearchSettingsPopover(GlobalShortcutSettingsEnvironment environment);

    GlobalShortcutSettingsPanel& shortcutPanel() { return panel_; }

private:
    GlobalShortcutSettingsPanel panel_;
};
