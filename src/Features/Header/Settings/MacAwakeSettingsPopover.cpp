#include "Features/Header/Settings/MacAwakeSettingsPopover.h"

MacAwakeSettingsPopover::MacAwakeSettingsPopover(MacAwakePowerService& service, Platform::Preferences& preferences)
    : SettingsCard("mac-awake-settings-popover", width, "PC覚醒", "ノートPCを閉じてもスリープしなくなります。"),
      service_(service),
      preferences_(preferences)
{
    pack_start(row_, Gtk::PACK_SHRINK);
    pack_start(status_, Gtk::PACK_SHRINK);

    row_.toggle().property_active().signal_changed().connect([this] {
        if (row_.toggle().get_active() != isKeepAwakeEnabled_) {
            handleKeepAwakeToggleChange(row_.toggle().get_active());
        }
    });

    show_all();

    // The card is made each time it opens: that is when the state is read.
    refreshState();
}

void MacAwakeSettingsPopover::refreshState()
{
    syncKeepAwakeStateFromSystem();
}

void MacAwakeSettingsPopover::syncKeepAwakeStateFromSystem()
{
    // The answer may come after the card has closed: it is then dropped.
    service_.refreshStoredStateFromSystem(sigc::track_obj(
        [this](MacAwakePowerService::StateResult state) {
            if (state) {
                setSwitch(*state);
                return;
            }
            setSwitch(false);
            preferences_.setBool(MacAwakePowerService::keepAwakeEnabledKey, false);
            status_.setMessage(state.error().description());
        },
        *this));
}

void MacAwakeSettingsPopover::handleKeepAwakeToggleChange(bool isEnabled)
{
    // The service reads the system's setting but cannot change it yet: the
    // switch goes back to where it was and the status line says why.
    setSwitch(!isEnabled);
    status_.setMessage(std::string(switchingUnavailableMessage));
}

void MacAwakeSettingsPopover::setSwitch(bool isEnabled)
{
    isKeepAwakeEnabled_ = isEnabled;
    row_.toggle().set_active(isEnabled);
}
