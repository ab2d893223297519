#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>

#include "Core/Services/TypingSoundService.h"
#include "Features/Header/Settings/GlobalShortcutSettingsPanel.h"

// The card behind the settings menu's "タイピング音" row: the switch of the
// typing sounds (started and stopped through the shortcut manager, which
// owns the key listening they need), with its own listening banner, and the
// volume stored under "TypingSoundPreference.volume" (0.1…1.0, 0.7 when
// missing), applied to the typing-sound service as it moves.
class TypingSoundSettingsPopover : public Gtk::Box {
public:
    struct Environment {
        Platform::Preferences& preferences;
        GlobalShortcutManager& shortcuts;
        GlobalKeyboardPermissionService& permission;
        TypingSoundService& typingSounds;
        // The clock the switch slides on.
        Platform::Clock& clock;
    };

    static constexpr int width = 340;
    static constexpr double defaultVolume = 0.7;
    static constexpr double minimumVolume = 0.1;
    static constexpr double maximumVolume = 1.0;

    explicit TypingSoundSettingsPopover(Environment environment);

    static double clampedVolume(double volume);
    // The nearest whole percentage, halves away from zero: 0.35 → "35%".
    static std::string volumeLabel(double volume);

    GlobalShortcutSettingsPanel& shortcutPanel() { return panel_; }
    Gtk::Scale& volumeSlider() { return volumeSlider_; }
    Gtk::Label& volumePercentLabel() { return volumePercent_; }
    Gtk::Box& volumeBlock() { return volumeBlock_; }

private:
    double storedVolume() const;
    void applyStoredSoundSettings();
    void handleVolumeChange();
    void updateVolumeBlock(bool isEnabled);

    Environment environment_;
    GlobalShortcutSettingsPanel panel_;
    Gtk::Box volumeBlock_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Box volumeHeader_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Label volumeTitle_{"音量"};
    Gtk::Label volumePercent_;
    Gtk::Scale volumeSlider_{Gtk::ORIENTATION_HORIZONTAL};
    bool isUpdatingSlider_ = false;
};
