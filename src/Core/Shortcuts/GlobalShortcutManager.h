#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Clipboard/ClipboardHistoryMonitor.h"
#include "Core/Clipboard/FunctionKeyPanelPresenting.h"
#include "Core/Shortcuts/GlobalKeyboardPermissionService.h"
#include "Core/TypingSound/TypingSoundService.h"
#include "Platform/Clock.h"
#include "Platform/DesktopPortal.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"

// The application's one system-wide keyboard and mouse listener, shared by
// three features the user switches on and off on their own: the fn-key panel
// (fn toggles the clipboard panel near the pointer), Ctrl+C twice (opens the
// instant search for the copied text) and typing sounds. The tap only
// listens; it runs while at least one feature is on.
//
// Where the desktop keeps global shortcuts for its applications (the desktop
// portal's, in a Wayland session, where the tap hears only X11 windows), the
// fn-key panel and the instant search of the latest copy are also bound
// there, so their keys reach the application from every window. The desktop
// asks the user to confirm them and may bind other keys than those asked for.
class GlobalShortcutManager : public sigc::trackable {
public:
    static constexpr std::uint32_t doubleCommandCIntervalMilliseconds = 600;
    static constexpr std::array<std::chrono::milliseconds, 4> pasteboardPollCheckpoints = {
        std::chrono::milliseconds(50), std::chrono::milliseconds(80), std::chrono::milliseconds(150),
        std::chrono::milliseconds(500)};

    struct Environment {
        Platform::Preferences& preferences;
        Platform::Pasteboard& pasteboard;
        Platform::Clock& clock;
        GlobalKeyboardPermissionService& permission;
        TypingSoundService& typingSounds;
        ClipboardHistoryMonitor& monitor;
        // Makes the tap; given the fn key's substitute keysym name.
        std::function<std::unique_ptr<Platform::GlobalEventTap>(const std::string&)> makeTap;
        // The desktop's global shortcuts; unset where they are not used (an
        // X11 session, where the tap hears every window).
        std::function<std::unique_ptr<Platform::DesktopPortal::GlobalShortcuts>()> makeDesktopShortcuts{};
    };

    // The ids of the shortcuts bound at the desktop.
    static constexpr const char* functionKeyPanelShortcutId = "function-key-panel";
    static constexpr const char* instantSearchShortcutId = "instant-search";

    explicit GlobalShortcutManager(Environment environment);
    ~GlobalShortcutManager();
    static GlobalShortcutManager& shared();

    // The fn key as the user's texts name it: "fnキー（Scroll Lock）", with
    // the substitute key the setting chooses.
    static std::string functionKeyName(const Platform::Preferences& preferences);

    // The floating panel the shortcuts drive (set once the views exist).
    void setFunctionKeyPanel(FunctionKeyPanelPresenting* panel) { panel_ = panel; }

    // Resumes the configured features without asking anything: nothing
    // happens unless a feature is on and listening is possible. Idempotent.
    void startConfiguredShortcutsIfAvailable();

    // False when listening is not possible (then nothing is stored) or the
    // tap cannot start.
    bool enableFunctionKeyPanelShortcut();
    void disableFunctionKeyPanelShortcut();
    bool enableCommandCTwiceInstantSearchShortcut();
    void disableCommandCTwiceInstantSearchShortcut();
    bool enableTypingSound();
    void disableTypingSound();

    bool isEventTapRunning() const { return tap_ != nullptr; }

    // Where the switched-on shortcuts stand at the desktop (see
    // Environment::makeDesktopShortcuts).
    enum class DesktopShortcutsState {
        notUsed,      // none asked for, or the desktop's shortcuts are not used (X11)
        pending,      // asked, not answered yet
        bound,        // the desktop keeps them and delivers their keys
        declined,     // the user or the desktop declined this time
        unavailable,  // this desktop cannot give keys to the application: not asked again
    };
    DesktopShortcutsState desktopShortcutsState() const { return desktopShortcutsState_; }
    // The key the desktop bound for the shortcut `id`, as it names it (empty
    // when it keeps the shortcut without a key, for the user to choose one);
    // nothing unless the desktop keeps it.
    std::optional<std::string> desktopTrigger(const std::string& id) const;
    // Emitted when desktopShortcutsState() or desktopShortcuts() changed.
    sigc::signal<void()>& signalDesktopShortcutsChanged() { return desktopShortcutsChanged_; }
    // The keys the desktop bound, as it names them, by shortcut id; empty
    // until it confirmed them.
    const std::vector<Platform::DesktopPortal::GlobalShortcuts::Bound>& desktopShortcuts() const
    {
        return boundDesktopShortcuts_;
    }

    // One event from the tap (public for the tests that drive it).
    void handleEvent(const Platform::TapEvent& event);

private:
    bool requestInputMonitoringAccessIfNeeded();
    bool hasConfiguredShortcuts() const;
    bool startEventTapIfNeeded();
    void stopEventTap();
    void stopEventTapIfNoShortcutsRemain();

    void updateDesktopShortcuts();
    void setDesktopShortcutsState(DesktopShortcutsState state);
    void handleDesktopShortcut(const std::string& id);
    // One press may reach both the tap (an X11 window has the keyboard) and
    // the desktop's shortcut: the panel toggles once.
    bool isEchoOfOtherSource(bool fromDesktop);
    void toggleFunctionKeyPanel(std::uint32_t eventTime, bool fromDesktop);

    void handleKeyDown(const Platform::TapEvent& event);
    void handleFunctionKeyFlagsChanged(const Platform::TapEvent& event);
    void handleTypingSoundKeyDown(const Platform::TapEvent& event);
    void handleTypingSoundKeyUp(const Platform::TapEvent& event);
    void handleTypingSoundFlagsChanged(const Platform::TapEvent& event);
    bool isTypingSoundEnabled() const;

    // The copied text of the second Ctrl+C: the clipboard is looked at 50,
    // 80, 150 and 500 ms after the press; the first look that finds it
    // changed decides.
    void showInstantSearchWhenPasteboardUpdates(std::optional<long> fromChangeCount,
                                                std::optional<std::uint32_t> firstPressTime, std::uint32_t eventTime);
    bool tookClipboardSince(std::optional<std::uint32_t> firstPressTime) const;
    void checkPasteboard(std::shared_ptr<struct PasteboardWait> wait);

    Environment environment_;
    FunctionKeyPanelPresenting* panel_ = nullptr;
    std::unique_ptr<Platform::GlobalEventTap> tap_;
    std::unique_ptr<Platform::DesktopPortal::GlobalShortcuts> desktopShortcuts_;
    std::vector<Platform::DesktopPortal::GlobalShortcuts::Shortcut> requestedDesktopShortcuts_;
    std::vector<Platform::DesktopPortal::GlobalShortcuts::Bound> boundDesktopShortcuts_;
    bool isBindingDesktopShortcuts_ = false;
    DesktopShortcutsState desktopShortcutsState_ = DesktopShortcutsState::notUsed;
    sigc::signal<void()> desktopShortcutsChanged_;
    std::optional<Platform::Clock::TimePoint> lastPanelToggle_;
    bool lastPanelToggleFromDesktop_ = false;
    bool isFunctionKeyPressed_ = false;
    bool isTypingFunctionKeyPressed_ = false;
    std::set<int> typingPressedModifierKeyCodes_;
    std::optional<std::uint32_t> lastCommandCTwiceKeyDownTime_;
    std::optional<long> firstCommandCPasteboardChangeCount_;
    std::list<std::shared_ptr<struct PasteboardWait>> pasteboardWaits_;
};
