#pragma once

#include <optional>
#include <string>

#include "Platform/Preferences.h"

// Typing sounds: a sound for every key press and click anywhere on the
// desktop while switched on.
class TypingSoundService {
public:
    static constexpr const char* enabledKey = "TypingSoundPreference.enabled";
    static constexpr const char* volumeKey = "TypingSoundPreference.volume";
    static constexpr int functionKeyCode = 9999;

    explicit TypingSoundService(Platform::Preferences& preferences);
    virtual ~TypingSoundService() = default;
    static TypingSoundService& shared();

    bool isEnabled() const { return isEnabled_; }
    double volume() const { return volume_; }

    // Re-reads the switch and the volume (held within 0.1…1.0).
    void applyStoredPreferences();
    // Stores the switch; off also stops the playback.
    void setEnabled(bool enabled);

    virtual void playKeyDown(int keyCode);
    virtual void playKeyUp(int keyCode);
    virtual void playLeftMouseDown();
    virtual void playLeftMouseUp();
    virtual void playRightMouseDown();
    virtual void playRightMouseUp();

private:
    void play(const std::string& soundName);

    Platform::Preferences& preferences_;
    bool isEnabled_ = false;
    double volume_ = 1.0;
    bool reportedPlaybackFailure_ = false;
};
