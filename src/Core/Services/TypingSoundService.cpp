/*
 * Keeps the typing-sound switch and volume from preferences and turns each key or mouse event into
 * a sound name for play, such as "42_down" or "leftMouse_up". When switched off, play drops the
 * sound silently. When on, it logs the first playback failure and stays quiet afterwards, until
 * setEnabled(true) clears the flag.
 */
#include "Core/Services/TypingSoundService.h"

#include <algorithm>

#include "Platform/SystemLog.h"

TypingSoundService::TypingSoundService(Platform::Preferences& preferences) : preferences_(preferences)
{
    applyStoredPreferences();
}

TypingSoundService& TypingSoundService::shared()
{
    static TypingSoundService service(Platform::Preferences::shared());
    return service;
}

void TypingSoundService::applyStoredPreferences()
{
    isEnabled_ = preferences_.getBool(enabledKey);
    // A missing volume reads as the 1.0 passed here. Stored values are held within 0.1…1.0, so 0
    // becomes 0.1 and 1.5 becomes 1.0.
    volume_ = std::clamp(preferences_.getDouble(volumeKey, 1.0), 0.1, 1.0);
}

void TypingSoundService::setEnabled(bool enabled)
{
    isEnabled_ = enabled;
    preferences_.setBool(enabledKey, enabled);
    if (enabled) {
        // Switching on again re-arms the one-time failure log.
        reportedPlaybackFailure_ = false;
    }
}

void TypingSoundService::playKeyDown(int keyCode)
{
    play(std::to_string(keyCode) + "_down");
}

void TypingSoundService::playKeyUp(int keyCode)
{
    play(std::to_string(keyCode) + "_up");
}

void TypingSoundService::playLeftMouseDown()
{
    play("leftMouse_down");
}

void TypingSoundService::playLeftMouseUp()
{
    play("leftMouse_up");
}

void TypingSoundService::playRightMouseDown()
{
    play("rightMouse_down");
}

void TypingSoundService::playRightMouseUp()
{
    play("rightMouse_up");
}

void TypingSoundService::play(const std::string&)
{
    if (!isEnabled_) {
        return;
    }
    // The sound packs and the low-latency player are not part of this build:
    // the sound is dropped, and the failure is reported once, not per key.
    if (!reportedPlaybackFailure_) {
        reportedPlaybackFailure_ = true;
        Platform::SystemLog::write("TypingSoundService: failed to start audio engine: no sound output in this build");
    }
}
