#pragma once

#include <gtkmm/box.h>

#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Features/ClipboardPanel/ClipboardRegistrationSettingsView.h"
#include "Shared/Views/GlobalShortcutSettingsPanel.h"

// The card behind the settings menu's "クリップボード" row: the switch of the
// fn-key clipboard panel, bound to "GlobalShortcutPreference.functionKeyPanelEnabled"
// and started and stopped through the shortcut manager, and under it the
// snippet registration card.
class ClipboardSettingsPopover final : public Gtk::Box {
public:
    static constexpr int width = 340;

    ClipboardSettingsPopover(GlobalShortcutSettingsEnvironment environment, ClipboardPanelStore& store);

    GlobalShortcutSettingsPanel& shortcutPanel() { return panel_; }
    ClipboardRegistrationSettingsView& registrationView() { return registration_; }

private:
    GlobalShortcutSettingsPanel panel_;
    ClipboardRegistrationSettingsView registration_;
};
