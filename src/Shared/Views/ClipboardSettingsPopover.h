#pragma once

#include <gtkmm/box.h>

#include "Shared/Views/GlobalShortcutSettingsPanel.h"

// The card behind the settings menu's "クリップボード" row: the switch of the
// fn-key clipboard panel, bound to "GlobalShortcutPreference.functionKeyPanelEnabled"
// and started and stopped through the shortcut manager.
class ClipboardSettingsPopover final : public Gtk::Box {
public:
    static constexpr int width = 340;

    ClipboardSettingsPopover();
    explicit ClipboardSettingsPopover(GlobalShortcutSettingsEnvironment environment);

    GlobalShortcutSettingsPanel& shortcutPanel() { return panel_; }

private:
    GlobalShortcutSettingsPanel panel_;
};
