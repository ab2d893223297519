/*
 * Builds the typing-sound card. A shortcut-style panel drives the on/off switch through the
 * shortcut manager. Below it, a volume slider writes the stored volume and has the service re-read
 * it. The constructor corrects and shows the stored volume before connecting the slider, and the
 * panel's enabled signal dims and locks the volume block while the sound is off.
 */
#include "Features/Header/Settings/TypingSoundSettingsPopover.h"

#include <algorithm>
#include <cmath>

namespace {

// The lambdas bind references to the manager and the sound service, not to the Environment copy.
GlobalShortcutSettingsPanel::Configuration typingSoundConfiguration(TypingSoundSettingsPopover::Environment& environment)
{
    return {
        .title = "タイピング音",
        .description = "キーボードのタイピング音を鳴らします。\n環境やキーによってはならない場合もあります。",
        .shortcutTitle = "サウンド",
        .width = TypingSoundSettingsPopover::width,
        .storedKey = TypingSoundService::enabledKey,
        .enable = [&shortcuts = environment.shortcuts] { return shortcuts.enableTypingSound(); },
        .disable = [&shortcuts = environment.shortcuts] { shortcuts.disableTypingSound(); },
        .refusedMessage = "入力監視を許可すると、他アプリ操作中でもタイピング音を鳴らせます。",
        .fallbackPermissionMessage = "タイピング音を使うには入力監視の許可が必要です。",
        // The service re-reads the stored volume when it starts playing.
        .onEnabled = [&sounds = environment.typingSounds] { sounds.applyStoredPreferences(); },
    };
}

}  // namespace

TypingSoundSettingsPopover::TypingSoundSettingsPopover(Environment environment)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      environment_(environment),
      panel_(typingSoundConfiguration(environment_), environment_.preferences, environment_.permission,
             environment_.clock)
{
    get_style_context()->add_class("typing-sound-settings-popover");
    set_size_request(width, -1);
    // "有効" only while the key listener really runs.
    panel_.setRunningCheck([&shortcuts = environment_.shortcuts] { return shortcuts.isEventTapRunning(); });
    pack_start(panel_, Gtk::PACK_SHRINK);

    // The volume block sits inside the same padding as the panel above it.
    volumeBlock_.get_style_context()->add_class("settings-card-section");
    volumeTitle_.get_style_context()->add_class("switch-title");
    volumePercent_.get_style_context()->add_class("volume-percent");
    volumeHeader_.pack_start(volumeTitle_, Gtk::PACK_SHRINK);
    volumeHeader_.pack_end(volumePercent_, Gtk::PACK_SHRINK);
    volumeBlock_.pack_start(volumeHeader_, Gtk::PACK_SHRINK);
    // With one round digit, user moves land on 0.1, 0.2 … 1.0.
    volumeSlider_.set_range(minimumVolume, maximumVolume);
    volumeSlider_.set_increments(0.1, 0.1);
    volumeSlider_.set_round_digits(1);
    volumeSlider_.set_digits(1);
    // The percentage is shown in volumePercent_ instead.
    volumeSlider_.set_draw_value(false);
    volumeBlock_.pack_start(volumeSlider_, Gtk::PACK_SHRINK);
    pack_start(volumeBlock_, Gtk::PACK_SHRINK);

    // Runs before the value-changed connection, so the initial set_value writes nothing back.
    applyStoredSoundSettings();
    volumeSlider_.signal_value_changed().connect(sigc::mem_fun(*this, &TypingSoundSettingsPopover::handleVolumeChange));
    panel_.signalEnabledChanged().connect(sigc::mem_fun(*this, &TypingSoundSettingsPopover::updateVolumeBlock));
    // Sets the block's first look from the switch as it stands now; later changes come through the
    // enabled signal.
    updateVolumeBlock(panel_.enabledSwitch().get_active());
    show_all();
    panel_.refresh();
}

// std::clamp would return NaN unchanged, so NaN maps to 0.7 first; otherwise 1.4 → 1.0 and 0.05 →
// 0.1.
double TypingSoundSettingsPopover::clampedVolume(double volume)
{
    if (std::isnan(volume)) {
        return defaultVolume;
    }
    return std::clamp(volume, minimumVolume, maximumVolume);
}

// Clamps first, so 1.5 shows "100%" and NaN shows "70%".
std::string TypingSoundSettingsPopover::volumeLabel(double volume)
{
    return std::to_string(std::lround(clampedVolume(volume) * 100)) + "%";
}

double TypingSoundSettingsPopover::storedVolume() const
{
    // A missing key gives 0.7, and any stored value is clamped.
    return clampedVolume(environment_.preferences.getDouble(TypingSoundService::volumeKey, defaultVolume));
}

void TypingSoundSettingsPopover::applyStoredSoundSettings()
{
    // A stored value outside 0.1…1.0 (or none yet) is written back corrected.
    const double volume = storedVolume();
    // Always written back, so the service reads the corrected value, never a missing or
    // out-of-range one.
    environment_.preferences.setDouble(TypingSoundService::volumeKey, volume);
    environment_.typingSounds.applyStoredPreferences();

    // Marks the slider move as programmatic so handleVolumeChange ignores it.
    isUpdatingSlider_ = true;
    volumeSlider_.set_value(volume);
    isUpdatingSlider_ = false;
    volumePercent_.set_text(volumeLabel(volume));
}

void TypingSoundSettingsPopover::handleVolumeChange()
{
    if (isUpdatingSlider_) {
        return;
    }
    // Clamped again as a guard, even though the slider's range already limits the value.
    const double volume = clampedVolume(volumeSlider_.get_value());
    environment_.preferences.setDouble(TypingSoundService::volumeKey, volume);
    // The preference is written first because the service takes the volume from the stored
    // preferences.
    environment_.typingSounds.applyStoredPreferences();
    volumePercent_.set_text(volumeLabel(volume));
}

void TypingSoundSettingsPopover::updateVolumeBlock(bool isEnabled)
{
    volumeSlider_.set_sensitive(isEnabled);
    // Off dims the block to 0.45 opacity, in addition to locking the slider.
    volumeBlock_.set_opacity(isEnabled ? 1.0 : 0.45);
}
