#pragma once

#include <optional>
#include <string>

#include <gtkmm/label.h>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "Platform/Preferences.h"
#include "Shared/Views/SettingsCard.h"
#include "Shared/Views/SettingsSwitchRow.h"

// The desktop-icon card: the "アイコンを非表示" switch showing whether the
// desktop's file manager hides its icons, read each time the card opens, and
// a status line, red for errors. While a change runs the switch is
// insensitive; a change that fails turns it back.
class DesktopIconVisibilitySettingsPopover : public SettingsCard {
public:
    static constexpr int width = 360;
    DesktopIconVisibilitySettingsPopover(DesktopIconVisibilityService& service, Platform::Preferences& preferences);

    // The header's two sentences, wrapped by phrases at the card's width.
    static std::string description();

    bool areDesktopIconsHidden() const { return areDesktopIconsHidden_; }
    bool isApplyingVisibility() const { return isApplyingVisibility_; }
    bool isErrorStatusVisible() const { return isErrorStatusVisible_; }
    const std::optional<std::string>& statusMessage() const { return status_.message(); }

    SettingsSwitchRow& switchRow() { return row_; }
    Gtk::Label& statusLabel() { return status_; }

    // Reads the desktop's state again.
    void refreshState();

private:
    void syncVisibilityStateFromSystem();
    void handleDesktopIconVisibilityToggleChange(bool isHidden);
    void setSwitch(bool isHidden);
    void setApplying(bool isApplying);
    void showStatus(std::optional<std::string> message, bool isError);

    DesktopIconVisibilityService& service_;
    Platform::Preferences& preferences_;
    // What the switch shows as the state. GTK may report a change made from
    // inside a change handler only after that handler has returned; a
    // report of the value already shown is no change.
    bool areDesktopIconsHidden_ = false;
    bool isApplyingVisibility_ = false;
    bool isErrorStatusVisible_ = false;

    SettingsSwitchRow row_{"アイコンを非表示"};
    SettingsCardStatusLine status_{"card-status"};
};
