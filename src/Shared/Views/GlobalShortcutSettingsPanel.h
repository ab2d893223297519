#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include "Core/Services/GlobalKeyboardPermissionService.h"
#include "Core/Services/GlobalShortcutManager.h"
#include "Platform/Preferences.h"

class InputMonitoringPermissionBanner;

// What the shortcut settings cards act on: the stored settings, the
// shortcut manager that starts and stops the features, and the check of
// global key listening. A card made without arguments uses the
// application's shared ones.
struct GlobalShortcutSettingsEnvironment {
    Platform::Preferences& preferences;
    GlobalShortcutManager& shortcuts;
    GlobalKeyboardPermissionService& permission;

    static GlobalShortcutSettingsEnvironment shared();
};

// The upper part of every settings card whose feature needs global key
// listening: a banner while listening is unavailable, the title with the
// state of the feature, a description, and the switch bound to the
// feature's stored key.
//
// The switch protocol: a change of the switch is first written to the key;
// switching on then asks the feature to start (`enable`). When it cannot,
// the switch slides back (that change only writes the key again, nothing
// else) and the banner says why; switching off stops the feature
// (`disable`). A change of the key made elsewhere moves the switch without
// running either.
class GlobalShortcutSettingsPanel : public Gtk::Box {
public:
    struct Configuration {
        std::string title;
        std::string description;
        // The short name of what the switch turns on ("fnキー").
        std::string shortcutTitle;
        int width = 340;
        std::string storedKey;
        std::function<bool()> enable;
        std::function<void()> disable;
        // Shown in the banner after `enable` answered false.
        std::string refusedMessage;
        // Shown in the banner while listening is unavailable and nothing
        // was refused in this card.
        std::string fallbackPermissionMessage;
        // Run after a successful `enable`.
        std::function<void()> onEnabled;
    };

    static constexpr const char* enabledStatusLabel = "有効";
    static constexpr const char* deniedStatusLabel = "未許可";
    static constexpr const char* unknownStatusLabel = "未確認";
    static constexpr const char* disabledStatusLabel = "無効";
    static constexpr const char* switchOnText = "現在有効です";
    static constexpr const char* switchOffText = "現在無効です";

    GlobalShortcutSettingsPanel(Configuration configuration, Platform::Preferences& preferences,
                                GlobalKeyboardPermissionService& permission);
    ~GlobalShortcutSettingsPanel() override;

    // Reads the listening state anew and updates the banner and the labels.
    void refresh();

    const std::optional<std::string>& permissionMessage() const { return permissionMessage_; }

    Gtk::Label& titleLabel() { return title_; }
    Gtk::Label& statusLabel() { return status_; }
    Gtk::Label& descriptionLabel() { return description_; }
    Gtk::Label& switchTitleLabel() { return switchTitle_; }
    Gtk::Label& switchStateLabel() { return switchState_; }
    Gtk::Switch& enabledSwitch() { return switch_; }
    // nullptr while listening is available.
    InputMonitoringPermissionBanner* banner() { return banner_.get(); }

    // Emitted after the switch or the stored key changed.
    sigc::signal<void(bool)>& signalEnabledChanged() { return signalEnabledChanged_; }

private:
    void on_map() override;
    void handleSwitchChange();
    void handlePreferenceChange(const std::string& key);

    Configuration configuration_;
    Platform::Preferences& preferences_;
    GlobalKeyboardPermissionService& permission_;
    std::optional<std::string> permissionMessage_;
    // The value the card last acted on. GTK may report a change made from
    // inside a change handler only after that handler has returned; a
    // report of the value already shown is no change.
    bool shownValue_ = false;

    Gtk::Box bannerSlot_{Gtk::ORIENTATION_VERTICAL, 0};
    std::unique_ptr<InputMonitoringPermissionBanner> banner_;
    std::string bannerMessage_;
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Label title_;
    Gtk::Label status_;
    Gtk::Label description_;
    Gtk::Box toggleRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Box toggleLabels_{Gtk::ORIENTATION_VERTICAL, 3};
    Gtk::Label switchTitle_;
    Gtk::Label switchState_;
    Gtk::Switch switch_;
    sigc::connection preferenceConnection_;
    sigc::signal<void(bool)> signalEnabledChanged_;
};
