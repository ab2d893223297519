#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Preferences.h"

struct SystemAudioEqualizerError {
    enum class Kind {
        // The system-wide audio chain cannot be built on this machine.
        audioChainUnavailable,
    };
    Kind kind = Kind::audioChainUnavailable;

    std::string description() const;
};

// The system-wide equaliser. Its stored settings are re-applied at launch and
// it is stopped at termination under its lifecycle lock.
class SystemAudioEqualizerService {
public:
    explicit SystemAudioEqualizerService(Platform::Preferences& preferences);
    static SystemAudioEqualizerService& shared();

    // Re-applies the stored gains, pitch switch and pitch (at most ±300 cents);
    // starts the equaliser when it was left on. A failed start is logged and
    // switches the stored setting off, so the next launch does not try again.
    void applyStoredPreferences();

    // Serialises starting and stopping the audio chain.
    std::mutex lifecycleLock;
    // Tears the chain down; call with lifecycleLock held. Harmless when
    // nothing runs.
    void stopLocked();
    // lifecycleLock, stopLocked(), unlock.
    void stop();

    bool isRunning() const { return isRunning_; }
    const std::vector<double>& currentGains() const { return currentGains_; }
    bool isPitchChangeEnabled() const { return isPitchChangeEnabled_; }
    double currentPitchCents() const { return currentPitchCents_; }

private:
    std::expected<void, SystemAudioEqualizerError> start();

    Platform::Preferences& preferences_;
    std::vector<double> currentGains_;
    bool isPitchChangeEnabled_ = false;
    double currentPitchCents_ = 0;
    bool isRunning_ = false;
};
