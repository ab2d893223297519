#pragma once

#include <gtkmm/label.h>

#include "Features/Header/Settings/SettingsCard.h"
#include "Platform/Preferences.h"
#include "Shared/Views/SettingsSwitchRow.h"

// The desktop-icon card: the "アイコンを非表示" switch and a status line.
//
// This build has no way yet to read or change whether the desktop shows its
// icons: the card says so in red, shows the last state stored under
// "DesktopIconVisibilityPreference.desktopIconsHidden" (off when none) and
// keeps the switch disabled.
class DesktopIconVisibilitySettingsPopover : public SettingsCard {
public:
    static constexpr int width = 360;
    static constexpr const char* desktopIconsHiddenKey = "DesktopIconVisibilityPreference.desktopIconsHidden";
    static constexpr const char* stateUnavailableMessage =
        "デスクトップアイコンの表示状態を読み取れません。この環境ではまだ使えません。";

    explicit DesktopIconVisibilitySettingsPopover(Platform::Preferences& preferences);

    SettingsSwitchRow& switchRow() { return row_; }
    Gtk::Label& statusLabel() { return status_; }

private:
    SettingsSwitchRow row_{"アイコンを非表示"};
    SettingsCardText status_{"card-error", stateUnavailableMessage};
};
