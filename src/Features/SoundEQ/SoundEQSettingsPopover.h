#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/switch.h>

#include "Core/SoundEQ/SoundEQPreset.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Features/SoundEQ/EQBandGeometry.h"
#include "Features/SoundEQ/EQBandSlider.h"
#include "Features/SoundEQ/EQCurveVisualizer.h"
#include "Platform/Clock.h"
#include "Shared/Views/SettingsCard.h"
#include "Shared/Views/SettingsShortcutToggle.h"

// The equaliser's card: the preset chooser (stored under
// "SoundEQPreference.preset", usable while the equaliser is on), the switch
// stored under "SoundEQPreference.enabled" that starts and stops the
// system-wide equaliser, and a status line. A start that fails is shown in
// the status line and the switch slides back off on the given clock.
class SoundEQSettingsPopover : public SettingsCard {
public:
    static constexpr int width = 430;

    SoundEQSettingsPopover(SystemAudioEqualizerService& service, Platform::Preferences& preferences,
                           Platform::Clock& clock);
    ~SoundEQSettingsPopover() override;

    const std::optional<std::string>& statusMessage() const { return status_.message(); }

    Gtk::ComboBoxText& presetChooser() { return presetChooser_; }
    SettingsShortcutToggle::Switch& enabledSwitch() { return switch_; }
    Gtk::Label& statusLabel() { return status_; }
    Gtk::Switch& pitchSwitch() { return pitchSwitch_; }
    Gtk::Scale& pitchSlider() { return pitchSlider_; }
    Gtk::Label& pitchReadout() { return pitchReadout_; }
    EQBandSlider& bandSlider(size_t band) { return *bandSliders_[band]; }
    EQCurveVisualizer& curve() { return curve_; }
    const std::vector<double>& gains() const { return gains_; }

    // The pitch readout: semitones with a sign, "0", "+0.5", "-3".
    static std::string pitchDisplayText(double cents);

private:
    void syncStoredSettings();
    void applyPreset(SoundEQPreset preset);
    void handleEnabledChange(bool isEnabled);
    void showStoredPreset();
    void showStoredSwitch();
    void buildPitchBox();
    void buildBandBox();
    void updateGain(double gain, size_t band);
    void showGains();
    void showEnabledState(bool isEnabled);

    SystemAudioEqualizerService& service_;
    Platform::Preferences& preferences_;
    // What the controls show. GTK may report a change made from inside a
    // change handler only after that handler has returned; a report of the
    // value already shown is no change.
    bool shownEnabled_ = false;
    SoundEQPreset shownPreset_ = SoundEQPreset::flat;

    Gtk::Box controls_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::ComboBoxText presetChooser_;
    // Reports only the user's changes: taking a failed start back is no change.
    SettingsShortcutToggle::Switch switch_;
    SettingsCardStatusLine status_{"card-status"};
    std::vector<double> gains_;
    // Set while the controls are moved to stored values: no user change.
    bool isShowingStored_ = false;

    Gtk::Box pitchBox_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Box pitchSwitchRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Label pitchLabel_{"ピッチ変更"};
    Gtk::Switch pitchSwitch_;
    Gtk::Box pitchSliderRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Scale pitchSlider_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Label pitchReadout_;
    // The sliders over the response curve: both at the area's top left, the
    // sliders added last so they lie on top.
    Gtk::Box bandBox_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Fixed bandArea_;
    EQCurveVisualizer curve_;
    Gtk::Box sliderRow_{Gtk::ORIENTATION_HORIZONTAL, static_cast<int>(EQBandGeometry::sliderSpacing)};
    std::array<std::unique_ptr<EQBandSlider>, 10> bandSliders_;
    sigc::connection presetConnection_;
    sigc::connection enabledConnection_;
};
