#pragma once

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include "Core/Models/SoundEQPreset.h"
#include "Core/Services/SystemAudioEqualizerService.h"
#include "Features/Header/Settings/SettingsCard.h"

// The equaliser's card: the preset chooser (stored under
// "SoundEQPreference.preset", usable while the equaliser is on), the switch
// stored under "SoundEQPreference.enabled" that starts and stops the
// system-wide equaliser, and a status line. A start that fails is shown in
// the status line and the switch slides back off.
class SoundEQSettingsPopover : public SettingsCard {
public:
    static constexpr int width = 430;

    SoundEQSettingsPopover(SystemAudioEqualizerService& service, Platform::Preferences& preferences);
    ~SoundEQSettingsPopover() override;

    const std::optional<std::string>& statusMessage() const { return status_.message(); }

    Gtk::ComboBoxText& presetChooser() { return presetChooser_; }
    Gtk::Switch& enabledSwitch() { return switch_; }
    Gtk::Label& statusLabel() { return status_; }

private:
    void syncStoredSettings();
    void applyPreset(SoundEQPreset preset);
    void handleEnabledChange(bool isEnabled);
    void handlePreferenceChange(const std::string& key);
    void showStoredPreset();
    void showStoredSwitch();

    SystemAudioEqualizerService& service_;
    Platform::Preferences& preferences_;
    // What the controls show. GTK may report a change made from inside a
    // change handler only after that handler has returned; a report of the
    // value already shown is no change.
    bool shownEnabled_ = false;
    SoundEQPreset shownPreset_ = SoundEQPreset::flat;

    Gtk::Box controls_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::ComboBoxText presetChooser_;
    Gtk::Switch switch_;
    SettingsCardStatusLine status_{"card-status"};
    sigc::connection preferenceConnection_;
};
