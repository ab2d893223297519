#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/spinner.h>

#include "Core/TypingSound/TypingSoundService.h"
#include "Core/TypingSound/TypingSoundType.h"
#include "Shared/Views/GlobalShortcutSettingsPanel.h"

// The card behind the settings menu's "タイピング音" row: the switch of the
// typing sounds (started and stopped through the shortcut manager, which
// owns the key listening they need), with its own listening banner; the
// twelve packs; the volume stored under "TypingSoundPreference.volume"
// (0.1…1.0, 0.7 when missing); and a field to try the sounds in, which plays
// nothing itself: its keys reach the sounds through the global tap like any
// other application's.
//
// A pack chosen while the switch is on shows its progress first: every pack
// button is disabled and the service switches 50 ms later. That switch is
// the service's, so it completes even when the card has closed.
class TypingSoundSettingsPopover : public Gtk::Box {
public:
    struct Environment {
        Platform::Preferences& preferences;
        GlobalShortcutManager& shortcuts;
        GlobalKeyboardPermissionService& permission;
        TypingSoundService& typingSounds;
        // The clock the switch slides on and a pack switch waits on.
        Platform::Clock& clock;
    };

    static constexpr int width = 340;
    static constexpr double defaultVolume = TypingSoundPreference::defaultVolume;
    static constexpr double minimumVolume = TypingSoundPreference::minimumVolume;
    static constexpr double maximumVolume = TypingSoundPreference::maximumVolume;
    static constexpr std::chrono::milliseconds packSwitchDelay{50};

    // One pack's button: its label and, while the pack loads, a spinner.
    class PackButton : public Gtk::Button {
    public:
        explicit PackButton(TypingSoundType type);
        TypingSoundType type() const { return type_; }
        void show(bool isSelected, bool isLoading);
        bool isSelected() const;
        bool isLoading() const { return spinner_.get_visible(); }
        Gtk::Label& label() { return label_; }

    private:
        TypingSoundType type_;
        Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 5};
        Gtk::Spinner spinner_;
        Gtk::Label label_;
    };

    explicit TypingSoundSettingsPopover(Environment environment);
    ~TypingSoundSettingsPopover() override;

    static double clampedVolume(double volume);
    // The nearest whole percentage, halves away from zero: 0.35 → "35%".
    static std::string volumeLabel(double volume);

    GlobalShortcutSettingsPanel& shortcutPanel() { return panel_; }
    Gtk::Scale& volumeSlider() { return volumeSlider_; }
    Gtk::Label& volumePercentLabel() { return volumePercent_; }
    Gtk::Box& volumeBlock() { return volumeBlock_; }
    // In the order of TypingSoundTypes::allCases.
    const std::vector<std::unique_ptr<PackButton>>& packButtons() { return packButtons_; }
    PackButton& packButton(TypingSoundType type) { return *packButtons_[static_cast<size_t>(type)]; }
    Gtk::Entry& previewField() { return previewField_; }
    std::optional<TypingSoundType> loadingSoundType() const { return loadingSoundType_; }

private:
    TypingSoundType currentSoundType() const;
    void applyStoredSoundSettings();
    void selectSoundType(TypingSoundType type);
    void handlePendingSoundTypeApplied();
    void handleVolumeChange();
    void handleSwitchedOn();
    void updateForSwitch(bool isEnabled);
    void updatePackButtons();

    Environment environment_;
    GlobalShortcutSettingsPanel panel_;

    Gtk::Box packBlock_{Gtk::ORIENTATION_VERTICAL, 7};
    Gtk::Label packTitle_{"音"};
    Gtk::Grid packGrid_;
    std::vector<std::unique_ptr<PackButton>> packButtons_;
    std::optional<TypingSoundType> loadingSoundType_;

    Gtk::Box volumeBlock_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Box volumeHeader_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Label volumeTitle_{"音量"};
    Gtk::Label volumePercent_;
    Gtk::Scale volumeSlider_{Gtk::ORIENTATION_HORIZONTAL};
    bool isUpdatingSlider_ = false;

    Gtk::Box previewBlock_{Gtk::ORIENTATION_VERTICAL, 7};
    Gtk::Label previewTitle_{"試し打ち"};
    Gtk::Entry previewField_;

    sigc::connection preferenceConnection_;
    sigc::connection pendingConnection_;
};
