#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include <sigc++/sigc++.h>

#include "Core/Services/PowerHelperClient.h"
#include "Platform/Preferences.h"

// Keep-awake: the system's "sleep disabled" setting, read and switched through
// the privileged helper. The system setting is the only truth; the preference
// only mirrors the last state read.
class MacAwakePowerService : public sigc::trackable {
public:
    static constexpr const char* keepAwakeEnabledKey = "MacAwakePreference.keepAwakeEnabled";

    using StateResult = std::expected<bool, PowerHelperClientError>;
    using StateCompletion = sigc::slot<void(StateResult)>;

    MacAwakePowerService(PowerHelperClient& client, Platform::Preferences& preferences);
    static MacAwakePowerService& shared();

    // One read of the system setting: "SleepDisabled" from "-g everything",
    // else the helper's private read.
    void isDisableSleepEnabled(StateCompletion completion);

    // Reads the setting; on success stores it, shows or hides the keep-awake
    // border, and answers it. A failure stores nothing and leaves the border.
    void refreshStoredStateFromSystem(StateCompletion completion = {});

    // The value of the first line "<name> <0|1>" of a settings listing.
    static std::optional<bool> parsePowerBooleanSetting(std::string_view name, std::string_view text);

    // Emitted with the border's wanted visibility after every successful read
    // or verified change.
    sigc::signal<void(bool)>& signalAwakeBorderVisibilityChanged() { return signalAwakeBorderVisibilityChanged_; }

private:
    void updateAwakeBorder(bool isVisible);

    PowerHelperClient& client_;
    Platform::Preferences& preferences_;
    sigc::signal<void(bool)> signalAwakeBorderVisibilityChanged_;
};
