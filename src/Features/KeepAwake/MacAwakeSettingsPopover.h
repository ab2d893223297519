#pragma once

#include <optional>
#include <string>

#include <gtkmm/label.h>

#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Shared/Views/SettingsCard.h"
#include "Shared/Views/SettingsSwitchRow.h"

// The keep-awake card: the "常時起動" switch showing the system's real
// sleep setting, read through the keep-awake service each time the card
// opens (the switch starts off until the answer comes), and a status line.
// A change of the switch switches the system's sleep through the service;
// the switch stays insensitive until the change is verified and the state
// read back, or the change has failed.
class MacAwakeSettingsPopover : public SettingsCard {
public:
    static constexpr int width = 360;

    MacAwakeSettingsPopover(MacAwakePowerService& service, Platform::Preferences& preferences);

    bool isKeepAwakeEnabled() const { return isKeepAwakeEnabled_; }
    bool isApplyingKeepAwake() const { return isApplyingKeepAwake_; }
    const std::optional<std::string>& statusMessage() const { return status_.message(); }

    SettingsSwitchRow& switchRow() { return row_; }
    Gtk::Label& statusLabel() { return status_; }

    // Reads the system's state again.
    void refreshState();

private:
    void syncKeepAwakeStateFromSystem(sigc::slot<void()> finished = {});
    void showStateRead(const MacAwakePowerService::StateResult& state);
    void handleKeepAwakeToggleChange(bool isEnabled);
    void keepAwakeChangeFinished(bool isEnabled, MacAwakePowerService::SwitchResult result);
    void setApplying(bool isApplying);
    void setSwitch(bool isEnabled);

    MacAwakePowerService& service_;
    Platform::Preferences& preferences_;
    // What the switch shows as the state. GTK may report a change made from
    // inside a change handler only after that handler has returned; a
    // report of the value already shown is no change.
    bool isKeepAwakeEnabled_ = false;
    bool isApplyingKeepAwake_ = false;
    // Counts the reads of the system's state and the changes of the switch.
    unsigned latestStateRead_ = 0;

    SettingsSwitchRow row_{"常時起動"};
    SettingsCardStatusLine status_{"card-status"};
};
