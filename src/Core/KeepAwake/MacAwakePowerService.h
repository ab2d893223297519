#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Power/PowerHelperClient.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"

// Why switching keep-awake failed: the helper's own error, passed through
// unchanged, or a change the system did not show within the reads.
struct MacAwakePowerServiceError {
    enum class Kind {
        helperFailed,
        verificationFailed,
    };
    Kind kind = Kind::helperFailed;
    // helperFailed: what the helper client reported.
    PowerHelperClientError helperError{};
    // verificationFailed: the state that was asked for.
    bool requestedState = false;
    // verificationFailed: the state read once more after the failure, which
    // the key and the border now show; nothing when that read failed too.
    std::optional<bool> stateReadAfterFailure;

    static MacAwakePowerServiceError helper(PowerHelperClientError error);
    static MacAwakePowerServiceError verificationFailed(bool requested, std::optional<bool> stateReadAfterwards);

    std::string description() const;
};

// Keep-awake: the system's "sleep disabled" setting, read and switched through
// the privileged helper. The system setting is the only truth; the preference
// only mirrors the last state read or verified. Nothing here waits on the main
// loop: every answer arrives through a completion.
class MacAwakePowerService : public sigc::trackable {
public:
    static constexpr int verificationRetryCount = 6;
    static constexpr std::chrono::milliseconds verificationRetryInterval{200};

    using StateResult = std::expected<bool, PowerHelperClientError>;
    using StateCompletion = sigc::slot<void(StateResult)>;
    using SwitchResult = std::expected<void, MacAwakePowerServiceError>;
    using SwitchCompletion = sigc::slot<void(SwitchResult)>;

    MacAwakePowerService(PowerHelperClient& client, Platform::Preferences& preferences,
                         Platform::Clock& clock = Platform::Clock::system());
    static MacAwakePowerService& shared();

    // Switches the system's sleep off (true) or on (false) and verifies the
    // change by reading the setting back. Success stores the state and shows
    // or hides the border. A change the system does not show is read once
    // more: the key and the border follow that read, so a change that lands
    // late never leaves sleep off without its border.
    void setKeepAwakeEnabled(bool enabled, SwitchCompletion completion);

    // One read of the system setting: "SleepDisabled" from "-g everything",
    // else the helper's private read.
    void isDisableSleepEnabled(StateCompletion completion);

    // Reads the setting; on success stores it, shows or hides the keep-awake
    // border, and answers it. A failure stores nothing and leaves the border.
    void refreshStoredStateFromSystem(StateCompletion completion = {});

    // Reads the setting until it equals `expected`: at most
    // verificationRetryCount reads, verificationRetryInterval apart. Answers
    // whether it was reached; a read error ends the wait and is answered.
    void waitForDisableSleepState(bool expected, StateCompletion completion);

    // The value of the first line "<name> <0|1>" of a settings listing.
    static std::optional<bool> parsePowerBooleanSetting(std::string_view name, std::string_view text);

    // Emitted with the border's wanted visibility after every successful read
    // or verified change.
    sigc::signal<void(bool)>& signalAwakeBorderVisibilityChanged() { return signalAwakeBorderVisibilityChanged_; }

private:
    void readUntilState(bool expected, int readsMade, StateCompletion completion);
    void finishSwitch(bool enabled, StateResult verification, SwitchCompletion completion);
    void storeState(bool isEnabled);
    void updateAwakeBorder(bool isVisible);

    PowerHelperClient& client_;
    Platform::Preferences& preferences_;
    Platform::Clock& clock_;
    std::vector<Platform::ClockTimer> pauses_;
    sigc::signal<void(bool)> signalAwakeBorderVisibilityChanged_;
};
