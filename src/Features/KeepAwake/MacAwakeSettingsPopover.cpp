#include "Features/KeepAwake/MacAwakeSettingsPopover.h"

MacAwakeSettingsPopover::MacAwakeSettingsPopover(MacAwakePowerService& service, Platform::Preferences& preferences)
    : SettingsCard("mac-awake-settings-popover", width, "PC覚醒", "ノートPCを閉じてもスリープしなくなります。"),
      service_(service),
      preferences_(preferences)
{
    pack_start(row_, Gtk::PACK_SHRINK);
    pack_start(status_, Gtk::PACK_SHRINK);

    row_.toggle().property_active().signal_changed().connect([this] {
        if (row_.toggle().get_active() != isKeepAwakeEnabled_) {
            isKeepAwakeEnabled_ = row_.toggle().get_active();
            handleKeepAwakeToggleChange(isKeepAwakeEnabled_);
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

void MacAwakeSettingsPopover::syncKeepAwakeStateFromSystem(sigc::slot<void()> finished)
{
    // An answer to a read made before a later change of the switch is stale:
    // only the newest read sets the switch. The answer may also come after
    // the card has closed: it is then dropped.
    const unsigned read = ++latestStateRead_;
    service_.refreshStoredStateFromSystem(sigc::track_obj(
        [this, read, finished](MacAwakePowerService::StateResult state) mutable {
            if (read == latestStateRead_) {
                showStateRead(state);
            }
            if (finished) {
                finished();
            }
        },
        *this));
}

void MacAwakeSettingsPopover::showStateRead(const MacAwakePowerService::StateResult& state)
{
    if (state) {
        setSwitch(*state);
        return;
    }
    setSwitch(false);
    preferences_.setBool(MacAwakePowerService::keepAwakeEnabledKey, false);
    status_.setMessage(state.error().description());
}

// The switch and verification take several helper requests; the card stays
// responsive meanwhile, with the switch insensitive until they end.
void MacAwakeSettingsPopover::handleKeepAwakeToggleChange(bool isEnabled)
{
    ++latestStateRead_;
    setApplying(true);
    service_.setKeepAwakeEnabled(isEnabled, sigc::track_obj(
                                                [this, isEnabled](MacAwakePowerService::SwitchResult result) {
                                                    keepAwakeChangeFinished(isEnabled, std::move(result));
                                                },
                                                *this));
}

void MacAwakeSettingsPopover::keepAwakeChangeFinished(bool isEnabled, MacAwakePowerService::SwitchResult result)
{
    if (result) {
        status_.setMessage(isEnabled ? "常時起動を有効にしました。" : "常時起動を解除しました。");
        // The sequence ends with the state read back.
        syncKeepAwakeStateFromSystem([this] { setApplying(false); });
        return;
    }
    // After an unconfirmed change the service read the state once more: the
    // switch shows that state, the status line keeps the error.
    setSwitch(result.error().stateReadAfterFailure.value_or(!isEnabled));
    status_.setMessage(result.error().description());
    setApplying(false);
}

void MacAwakeSettingsPopover::setApplying(bool isApplying)
{
    isApplyingKeepAwake_ = isApplying;
    row_.toggle().set_sensitive(!isApplying);
}

void MacAwakeSettingsPopover::setSwitch(bool isEnabled)
{
    isKeepAwakeEnabled_ = isEnabled;
    row_.toggle().set_active(isEnabled);
}
