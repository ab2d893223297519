/*
 * Holds the equaliser's settings loaded from preferences and its running flag, with start and stop
 * serialised by lifecycleLock. The constructor and applyStoredPreferences load the same three
 * values; applyStoredPreferences then stops or starts according to the stored switch. start
 * returns audioChainUnavailable unless it finds the service already running.
 * applyStoredPreferences logs that failure and switches the stored setting off.
 */
#include "Core/Services/SystemAudioEqualizerService.h"

#include "Core/Models/SoundEQPreference.h"
#include "Platform/SystemLog.h"

std::string SystemAudioEqualizerError::description() const
{
    switch (kind) {
    case Kind::audioChainUnavailable:
        return "システム全体のイコライザーはこの環境ではまだ使えません。";
    }
    return {};
}

SystemAudioEqualizerService::SystemAudioEqualizerService(Platform::Preferences& preferences)
    : preferences_(preferences),
      currentGains_(SoundEQPreference::gains(preferences)),
      isPitchChangeEnabled_(SoundEQPreference::isPitchEnabled(preferences)),
      currentPitchCents_(SoundEQPreference::clampedPitchCents(SoundEQPreference::pitchCents(preferences)))
{
}

SystemAudioEqualizerService& SystemAudioEqualizerService::shared()
{
    static SystemAudioEqualizerService service(Platform::Preferences::shared());
    return service;
}

void SystemAudioEqualizerService::applyStoredPreferences()
{
    currentGains_ = SoundEQPreference::gains(preferences_);
    isPitchChangeEnabled_ = SoundEQPreference::isPitchEnabled(preferences_);
    // The pitch is clamped on every load, so an out-of-range stored value is held in range here
    // without being rewritten.
    currentPitchCents_ = SoundEQPreference::clampedPitchCents(SoundEQPreference::pitchCents(preferences_));

    if (!SoundEQPreference::isEnabled(preferences_)) {
        stop();
        return;
    }
    if (auto started = start(); !started) {
        Platform::SystemLog::write("SystemAudioEqualizerService: failed to restore EQ: " +
                                   started.error().description());
        // With the switch saved off, a later call stops instead of retrying the start.
        SoundEQPreference::saveEnabled(false, preferences_);
    }
}

std::expected<void, SystemAudioEqualizerError> SystemAudioEqualizerService::start()
{
    // start takes the lock itself, so calling it with lifecycleLock already held would deadlock,
    // since std::mutex is not recursive.
    std::lock_guard lock(lifecycleLock);
    if (isRunning_) {
        return {};
    }
    // The capture and playback chain over the sound server is not part of
    // this build yet; a start reports that honestly instead of pretending.
    stopLocked();
    return std::unexpected(SystemAudioEqualizerError{});
}

void SystemAudioEqualizerService::stopLocked()
{
    isRunning_ = false;
}

void SystemAudioEqualizerService::stop()
{
    std::lock_guard lock(lifecycleLock);
    // stopLocked takes no lock of its own; this wrapper is the way to stop from outside the lock.
    stopLocked();
}
