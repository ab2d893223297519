#include "Features/Header/Settings/SoundEQSettingsPopover.h"

#include <algorithm>

#include "Core/Models/SoundEQPreference.h"

SoundEQSettingsPopover::SoundEQSettingsPopover(SystemAudioEqualizerService& service,
                                               Platform::Preferences& preferences)
    : SettingsCard("sound-eq-settings-popover", width, "サウンドEQ", "PC全体の出力音に10バンドEQを適用します。"),
      service_(service),
      preferences_(preferences)
{
    for (SoundEQPreset preset : SoundEQPresets::allCases) {
        presetChooser_.append(std::string(SoundEQPresets::rawValue(preset)),
                              std::string(SoundEQPresets::title(preset)));
    }
    presetChooser_.set_hexpand(true);
    controls_.pack_start(presetChooser_, Gtk::PACK_EXPAND_WIDGET);
    switch_.set_valign(Gtk::ALIGN_CENTER);
    controls_.pack_end(switch_, Gtk::PACK_SHRINK);
    pack_start(controls_, Gtk::PACK_SHRINK);
    pack_start(status_, Gtk::PACK_SHRINK);

    // The card is made each time it opens: that is when the stored settings
    // are taken up again.
    syncStoredSettings();
    showStoredPreset();
    showStoredSwitch();

    presetChooser_.signal_changed().connect([this] {
        const auto preset = SoundEQPresets::fromRawValue(presetChooser_.get_active_id().raw());
        if (preset && *preset != shownPreset_) {
            applyPreset(*preset);
        }
    });
    switch_.property_active().signal_changed().connect([this] {
        if (switch_.get_active() != shownEnabled_) {
            handleEnabledChange(switch_.get_active());
        }
    });
    preferenceConnection_ =
        preferences_.signalChanged().connect(sigc::mem_fun(*this, &SoundEQSettingsPopover::handlePreferenceChange));

    show_all();
}

SoundEQSettingsPopover::~SoundEQSettingsPopover()
{
    preferenceConnection_.disconnect();
}

void SoundEQSettingsPopover::syncStoredSettings()
{
    // A stored preset that names none is shown and stored as "flat".
    const std::string raw(SoundEQPresets::rawValue(SoundEQPreference::preset(preferences_)));
    if (preferences_.getString(SoundEQPreference::presetKey, "") != raw) {
        preferences_.setString(SoundEQPreference::presetKey, raw);
    }
    // Hands the stored gains and pitch to the service; the switch is left
    // as it is stored.
    service_.setGains(SoundEQPreference::gains(preferences_));
    service_.setPitchChangeEnabled(SoundEQPreference::isPitchEnabled(preferences_));
    service_.setPitchCents(SoundEQPreference::clampedPitchCents(SoundEQPreference::pitchCents(preferences_)));
}

void SoundEQSettingsPopover::applyPreset(SoundEQPreset preset)
{
    shownPreset_ = preset;
    const auto gains = SoundEQPresets::gains(preset, preferences_);
    SoundEQPreference::savePresetAndGains(preset, gains, preferences_);
    service_.setGains(gains);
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
    SoundEQPreference::saveEnabled(isEnabled, preferences_);

    const auto changed = service_.setEnabled(isEnabled);
    if (changed) {
        status_.setMessage(std::string(isEnabled ? "サウンドEQを有効にしました。" : "サウンドEQを無効にしました。"));
        presetChooser_.set_sensitive(isEnabled);
        return;
    }
    // Taking the switch back is no change of the user's: shownEnabled_ is
    // false before the switch moves, so the change it reports is no change and
    // nothing is left behind to swallow the user's next toggle.
    service_.stop();
    SoundEQPreference::saveEnabled(false, preferences_);
    shownEnabled_ = false;
    switch_.set_active(false);
    presetChooser_.set_sensitive(false);
    status_.setMessage(changed.error().description());
}

void SoundEQSettingsPopover::handlePreferenceChange(const std::string& key)
{
    if (key == SoundEQPreference::presetKey && SoundEQPreference::preset(preferences_) != shownPreset_) {
        showStoredPreset();
    } else if (key == SoundEQPreference::enabledKey && SoundEQPreference::isEnabled(preferences_) != shownEnabled_) {
        showStoredSwitch();
    }
}

void SoundEQSettingsPopover::showStoredPreset()
{
    shownPreset_ = SoundEQPreference::preset(preferences_);
    presetChooser_.set_active_id(std::string(SoundEQPresets::rawValue(shownPreset_)));
}

void SoundEQSettingsPopover::showStoredSwitch()
{
    const bool isEnabled = SoundEQPreference::isEnabled(preferences_);
    shownEnabled_ = isEnabled;
    switch_.set_active(isEnabled);
    presetChooser_.set_sensitive(isEnabled);
}
