#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "Core/Settings/SettingsSchema.h"
#include "Core/Shortcuts/GlobalKeyboardPermissionService.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"
#include "Shared/Views/SettingsCardHeader.h"
#include "Shared/Views/SettingsCardText.h"
#include "Shared/Views/SettingsShortcutToggle.h"

class InputMonitoringPermissionBanner;

// What the shortcut settings cards act on: the stored settings, the
// shortcut manager that starts and stops the features, the check of global
// key listening, and the clock the switch slides on.
struct GlobalShortcutSettingsEnvironment {
    Platform::Preferences& preferences;
    GlobalShortcutManager& shortcuts;
    GlobalKeyboardPermissionService& permission;
    Platform::Clock& clock;
};

// The upper part of every settings card whose feature needs global key
// listening: a banner while listening is unavailable, the title with the
// state of the feature, a description, and the switch bound to the
// feature's stored key.
//
// The switch protocol: the user's change of the switch is first written to
// the key; switching on then asks the feature to start (`enable`). When it
// cannot, the switch slides back (ease in and out, takeBackSlide long; that
// change only writes the key again, nothing else) and the banner says why;
// switching off stops the feature (`disable`). A change of the key made
// elsewhere moves the switch without running either. The switch reports
// only the user's changes, so its own take-back never reaches the protocol
// and every change of the user's, during the slide or after it, does.
//
// The status label says "有効" only while the feature really runs: its key
// is on, listening is available and the running check answers true.
class GlobalShortcutSettingsPanel : public Gtk::Box {
public:
    struct Configuration {
        std::string title;
        std::string description;
        // The short name of what the switch turns on ("fnキー").
        std::string shortcutTitle;
        int width = 340;
        // The key the switch is bound to.
        Settings::Setting<bool> stored;
        std::function<bool()> enable;
        std::function<void()> disable;
        // Shown in the banner after `enable` answered false.
        std::string refusedMessage;
        // Shown in the banner while listening is unavailable and nothing
        // was refused in this card.
        std::string fallbackPermissionMessage;
        // Run after a successful `enable`.
        std::function<void()> onEnabled;
        // Shown under the switch in a Wayland session: what the feature
        // cannot reach there.
        std::string waylandNote;
        // Where set, the Wayland note is what this answers at each refresh
        // (it follows what the desktop bound), in place of `waylandNote`.
        std::function<std::string()> currentWaylandNote{};
    };

    // Said on a card in a Wayland session whose desktop keeps no global
    // shortcuts for applications, or binds none they ask for.
    static constexpr const char* desktopGivesNoKeysSentence =
        "このデスクトップは、グローバルショートカットのキーをアプリに渡せません。";

    static constexpr std::chrono::milliseconds takeBackSlide = SettingsShortcutToggle::takeBackSlide;

    static constexpr const char* enabledStatusLabel = "有効";
    static constexpr const char* deniedStatusLabel = "未許可";
    static constexpr const char* unknownStatusLabel = "未確認";
    static constexpr const char* disabledStatusLabel = "無効";
    static constexpr const char* switchOnText = SettingsShortcutToggle::onText;
    static constexpr const char* switchOffText = SettingsShortcutToggle::offText;

    GlobalShortcutSettingsPanel(Configuration configuration, Platform::Preferences& preferences,
                                GlobalKeyboardPermissionService& permission, Platform::Clock& clock);
    ~GlobalShortcutSettingsPanel() override;

    // Reads the listening state anew and updates the banner and the labels.
    void refresh();

    // Whether what the feature needs is running now (the key listener).
    // Without one, the stored key and available listening decide.
    void setRunningCheck(std::function<bool()> isRunning);

    const std::optional<std::string>& permissionMessage() const { return permissionMessage_; }
    // The switch is sliding back after a refused change.
    bool isRevertingToggle() const { return isReverting_ && toggle_.control().isSliding(); }
    // Whether the status label shows the feature as running.
    bool showsFeatureRunning() const { return showsRunning_; }

    Gtk::Label& titleLabel() { return header_.titleLabel(); }
    Gtk::Label& statusLabel() { return status_; }
    Gtk::Label& descriptionLabel() { return header_.descriptionLabel(); }
    Gtk::Label& switchTitleLabel() { return toggle_.titleLabel(); }
    Gtk::Label& switchStateLabel() { return toggle_.stateLabel(); }
    // Shown only in a Wayland session.
    Gtk::Label& waylandNoteLabel() { return waylandNote_; }
    SettingsShortcutToggle& toggle() { return toggle_; }
    SettingsShortcutToggle::Switch& enabledSwitch() { return toggle_.control(); }
    // nullptr while listening is available.
    InputMonitoringPermissionBanner* banner() { return banner_.get(); }

    // Emitted after the switch or the stored key changed.
    sigc::signal<void(bool)>& signalEnabledChanged() { return signalEnabledChanged_; }

private:
    void on_map() override;
    void handleUserToggle(bool isEnabled);
    void handleStoredChange(bool stored);

    Configuration configuration_;
    std::function<bool()> isRunning_;
    Platform::Preferences& preferences_;
    GlobalKeyboardPermissionService& permission_;
    std::optional<std::string> permissionMessage_;
    // Set by a take-back, cleared by the user's next change.
    bool isReverting_ = false;
    bool showsRunning_ = false;

    Gtk::Box bannerSlot_{Gtk::ORIENTATION_VERTICAL, 0};
    std::unique_ptr<InputMonitoringPermissionBanner> banner_;
    std::string bannerMessage_;
    SettingsCardHeader header_;
    Gtk::Label status_;
    SettingsShortcutToggle toggle_;
    SettingsCardText waylandNote_;
    sigc::connection preferenceConnection_;
    sigc::signal<void(bool)> signalEnabledChanged_;
};
