/*
 * A settings card for the system-wide equaliser: a preset chooser with an on/off switch, a pitch
 * box, and a band area where the curve sits under a row of band sliders. Construction hands the
 * stored gains and pitch to the service, shows the stored preset, switch and gains, and only then
 * connects the handlers. User changes are written to the preferences and passed to the service.
 * Preference changes reach the card through the onChange connections. shownPreset_ and
 * shownEnabled_ hold what the card already shows, so a change the card made itself, coming back
 * through the chooser or the preferences, is not handled a second time.
 */
#include "Features/SoundEQ/SoundEQSettingsPopover.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Core/SoundEQ/SoundEQPreference.h"

SoundEQSettingsPopover::SoundEQSettingsPopover(SystemAudioEqualizerService& service, Platform::Preferences& preferences,
                                               Platform::Clock& clock)
    : SettingsCard("sound-eq-settings-popover", width, "サウンドEQ", "PC全体の出力音に10バンドEQを適用します。"),
      service_(service),
      preferences_(preferences),
      switch_(false, clock)
{
    // Each entry's id is the preset's raw value, the same string that is stored, so fromRawValue
    // maps the active id back to a preset.
    for (SoundEQPreset preset : SoundEQPresets::allCases) {
        presetChooser_.append(std::string(SoundEQPresets::rawValue(preset)),
                              std::string(SoundEQPresets::title(preset)));
    }
    presetChooser_.set_hexpand(true);
    // The chooser shows no label of its own: assistive technologies hear this one.
    presetChooser_.get_accessible()->set_name("プリセット");
    controls_.pack_start(presetChooser_, Gtk::PACK_EXPAND_WIDGET);
    switch_.set_valign(Gtk::ALIGN_CENTER);
    controls_.pack_end(switch_, Gtk::PACK_SHRINK);
    pack_start(controls_, Gtk::PACK_SHRINK);
    buildPitchBox();
    buildBandBox();
    pack_start(pitchBox_, Gtk::PACK_SHRINK);
    pack_start(bandBox_, Gtk::PACK_SHRINK);
    pack_start(status_, Gtk::PACK_SHRINK);

    // The card is made each time it opens: that is when the stored settings
    // are taken up again.
    syncStoredSettings();
    showStoredPreset();
    showStoredSwitch();
    // gains_ was filled by syncStoredSettings just above.
    showGains();

    // showStoredPreset sets shownPreset_ before set_active_id fires this signal, so showing a
    // preset never applies it again and overwrites the gains.
    presetChooser_.signal_changed().connect([this] {
        const auto preset = SoundEQPresets::fromRawValue(presetChooser_.get_active_id().raw());
        if (preset && *preset != shownPreset_) {
            applyPreset(*preset);
        }
    });
    switch_.signalUserToggled().connect(sigc::mem_fun(*this, &SoundEQSettingsPopover::handleEnabledChange));
    presetConnection_ = Settings::soundEQPreset.onChange(preferences_, [this](const std::string&) {
        // applyPreset sets shownPreset_ before saving, so its own save is ignored here. updateGain
        // saves "custom" while a different preset is shown, and that save is taken up here.
        if (SoundEQPreference::preset(preferences_) != shownPreset_) {
            showStoredPreset();
        }
    });
    enabledConnection_ = Settings::soundEQEnabled.onChange(preferences_, [this](bool isEnabled) {
        // handleEnabledChange sets shownEnabled_ before writing, so its own writes do not re-show
        // the switch.
        if (isEnabled != shownEnabled_) {
            showStoredSwitch();
        }
    });

    show_all();
}

SoundEQSettingsPopover::~SoundEQSettingsPopover()
{
    // Disconnecting means a preference change after the card is gone reaches no handler on it.
    presetConnection_.disconnect();
    enabledConnection_.disconnect();
}

void SoundEQSettingsPopover::syncStoredSettings()
{
    // A stored preset that names none is shown and stored as "flat".
    const std::string raw(SoundEQPresets::rawValue(SoundEQPreference::preset(preferences_)));
    // Writing only when the stored text differs means a stored value that already matches triggers
    // no change notification.
    if (Settings::soundEQPreset.stored(preferences_).value_or("") != raw) {
        Settings::soundEQPreset.set(raw, preferences_);
    }
    // Hands the stored gains and pitch to the service; the switch is left
    // as it is stored.
    gains_ = SoundEQPreference::gains(preferences_);
    service_.setGains(gains_);
    service_.setPitchChangeEnabled(Settings::soundEQPitchEnabled.get(preferences_));
    service_.setPitchCents(SoundEQPreference::pitchCentsInRange(preferences_));
}

void SoundEQSettingsPopover::applyPreset(SoundEQPreset preset)
{
    // shownPreset_ is set before the save, so the save's onChange finds the preset already shown.
    shownPreset_ = preset;
    const auto gains = SoundEQPresets::gains(preset, preferences_);
    SoundEQPreference::savePresetAndGains(preset, gains, preferences_);
    service_.setGains(gains);
    gains_ = gains;
    showGains();
    if (preset == SoundEQPreset::flat) {
        status_.setMessage(std::string("フラットに戻しました。"));
    } else {
        status_.setMessage(std::nullopt);
    }
}

void SoundEQSettingsPopover::handleEnabledChange(bool isEnabled)
{
    // The switch is bound to the stored key: the change is written first.
    shownEnabled_ = isEnabled;
    Settings::soundEQEnabled.set(isEnabled, preferences_);

    // On success the message and the enabled look follow the switch; otherwise the error is
    // handled below.
    const auto changed = service_.setEnabled(isEnabled);
    if (changed) {
        status_.setMessage(std::string(isEnabled ? "サウンドEQを有効にしました。" : "サウンドEQを無効にしました。"));
        showEnabledState(isEnabled);
        return;
    }
    // Taking the switch back is no change of the user's: the switch never
    // reports it, so nothing is left behind to swallow the user's next toggle.
    // The switch is taken back before false is stored, so the stored change
    // finds it off already and leaves its slide alone.
    service_.stop();
    shownEnabled_ = false;
    switch_.setActive(false, SettingsShortcutToggle::takeBackSlide);
    Settings::soundEQEnabled.set(false, preferences_);
    showEnabledState(false);
    // The service's own error description becomes the status message.
    status_.setMessage(changed.error().description());
}

void SoundEQSettingsPopover::showStoredPreset()
{
    shownPreset_ = SoundEQPreference::preset(preferences_);
    presetChooser_.set_active_id(std::string(SoundEQPresets::rawValue(shownPreset_)));
}

void SoundEQSettingsPopover::showStoredSwitch()
{
    const bool isEnabled = Settings::soundEQEnabled.get(preferences_);
    shownEnabled_ = isEnabled;
    switch_.setActive(isEnabled, std::chrono::milliseconds{0});
    showEnabledState(isEnabled);
}

void SoundEQSettingsPopover::showEnabledState(bool isEnabled)
{
    presetChooser_.set_sensitive(isEnabled);
    pitchSwitch_.set_sensitive(isEnabled);
    // The pitch slider takes input only while both the equaliser and the pitch switch are on.
    pitchSlider_.set_sensitive(isEnabled && Settings::soundEQPitchEnabled.get(preferences_));
    for (auto& slider : bandSliders_) {
        slider->setEnabled(isEnabled);
    }
    curve_.setEnabled(isEnabled);
    pitchBox_.set_opacity(isEnabled ? 1.0 : 0.48);
    bandBox_.set_opacity(isEnabled ? 1.0 : 0.48);
}

void SoundEQSettingsPopover::buildPitchBox()
{
    pitchLabel_.set_halign(Gtk::ALIGN_START);
    pitchSwitchRow_.pack_start(pitchLabel_, Gtk::PACK_EXPAND_WIDGET);
    pitchSwitchRow_.pack_end(pitchSwitch_, Gtk::PACK_SHRINK);
    pitchSlider_.set_range(-Settings::soundEQMaximumPitchCents, Settings::soundEQMaximumPitchCents);
    // The slider steps in half-semitones, 50 cents each; the marks below fall every 100 cents.
    pitchSlider_.set_increments(50, 50);
    pitchSlider_.set_draw_value(false);
    for (int semitone = -3; semitone <= 3; ++semitone) {
        pitchSlider_.add_mark(semitone * 100, Gtk::POS_BOTTOM, std::to_string(semitone));
    }
    pitchReadout_.set_size_request(52, -1);
    pitchReadout_.set_xalign(1);
    pitchSliderRow_.pack_start(pitchSlider_, Gtk::PACK_EXPAND_WIDGET);
    pitchSliderRow_.pack_end(pitchReadout_, Gtk::PACK_SHRINK);
    pitchBox_.get_style_context()->add_class("eq-pitch-box");
    pitchBox_.pack_start(pitchSwitchRow_, Gtk::PACK_SHRINK);
    pitchBox_.pack_start(pitchSliderRow_, Gtk::PACK_SHRINK);

    isShowingStored_ = true;
    pitchSwitch_.set_active(Settings::soundEQPitchEnabled.get(preferences_));
    const double cents = SoundEQPreference::pitchCentsInRange(preferences_);
    pitchSlider_.set_value(cents);
    pitchReadout_.set_text(pitchDisplayText(cents));
    isShowingStored_ = false;

    // A pitch-switch change goes straight to the service, and the slider's sensitivity is
    // recomputed with the same rule as showEnabledState.
    pitchSwitch_.property_active().signal_changed().connect([this] {
        if (isShowingStored_) {
            return;
        }
        service_.setPitchChangeEnabled(pitchSwitch_.get_active());
        pitchSlider_.set_sensitive(Settings::soundEQEnabled.get(preferences_) && pitchSwitch_.get_active());
        status_.setMessage(std::nullopt);
    });
    pitchSlider_.signal_value_changed().connect([this] {
        // Half-semitone steps: a drag lands on the nearest one.
        const double cents = Settings::clampedPitchCents(std::round(pitchSlider_.get_value() / 50) * 50);
        pitchReadout_.set_text(pitchDisplayText(cents));
        if (isShowingStored_) {
            return;
        }
        service_.setPitchCents(cents);
        status_.setMessage(std::nullopt);
    });
}

void SoundEQSettingsPopover::buildBandBox()
{
    bandBox_.get_style_context()->add_class("eq-band-box");
    bandBox_.pack_start(bandArea_, Gtk::PACK_SHRINK);
    bandArea_.put(curve_, 0, 0);
    for (size_t band = 0; band < bandSliders_.size(); ++band) {
        // Each slider is labelled with its band frequency's title and captures its own band index
        // by value for updateGain.
        auto slider = std::make_unique<EQBandSlider>(SoundEQPresets::title(SoundEQPresets::bandFrequencies[band]));
        slider->signalGainChanged().connect([this, band](double gain) { updateGain(gain, band); });
        sliderRow_.pack_start(*slider, Gtk::PACK_SHRINK);
        bandSliders_[band] = std::move(slider);
    }
    // The slider row is put after the curve at the same origin, so the sliders lie over it, column
    // for column.
    bandArea_.put(sliderRow_, 0, 0);
}

void SoundEQSettingsPopover::showGains()
{
    // The loop is bounded by both sizes; the curve still receives the whole gain list.
    for (size_t band = 0; band < bandSliders_.size() && band < gains_.size(); ++band) {
        bandSliders_[band]->setGain(gains_[band]);
    }
    curve_.setGains(gains_);
}

// A band moved by the user: the gains are stored as the custom preset and
// applied at once.
void SoundEQSettingsPopover::updateGain(double gain, size_t band)
{
    if (band >= gains_.size()) {
        return;
    }
    // Each step of a drag stores every gain as the custom preset, not just the moved band.
    gains_[band] = Settings::clampedGain(gain);
    SoundEQPreference::savePresetAndGains(SoundEQPreset::custom, gains_, preferences_);
    service_.setGains(gains_);
    curve_.setGains(gains_);
    // The chooser switches to custom only once; its changed signal then finds shownPreset_ equal
    // and applies nothing.
    if (shownPreset_ != SoundEQPreset::custom) {
        showStoredPreset();
    }
    status_.setMessage(std::nullopt);
}

std::string SoundEQSettingsPopover::pitchDisplayText(double cents)
{
    // Cents become semitones after clamping: 150 gives "+1.5", -200 gives "-2", and 0 gives "0".
    const double semitones = Settings::clampedPitchCents(cents) / 100;
    if (semitones == 0) {
        return "0";
    }
    const double magnitude = std::abs(semitones);
    char digits[32];
    // Whole semitones are printed without a decimal; halves get one decimal place.
    if (magnitude == std::floor(magnitude)) {
        std::snprintf(digits, sizeof digits, "%d", static_cast<int>(magnitude));
    } else {
        std::snprintf(digits, sizeof digits, "%.1f", magnitude);
    }
    return std::string(semitones > 0 ? "+" : "-") + digits;
}
