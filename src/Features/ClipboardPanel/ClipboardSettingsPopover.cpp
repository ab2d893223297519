/*
 * Builds the clipboard settings card: a shortcut switch panel set up for the fn-key clipboard
 * panel, with the snippet registration view stacked under it. functionKeyPanelConfiguration fills
 * the panel's configuration from the environment, handing enabling and disabling to the shortcut
 * manager and building the Wayland note on demand through waylandNote. The constructor then ties
 * the panel to the manager's running check and to its desktop-shortcut changes, so the panel
 * refreshes whenever the desktop binding changes.
 */
#include "Features/ClipboardPanel/ClipboardSettingsPopover.h"

#include "Core/Settings/SettingsSchema.h"

namespace {

// What the key reaches in a Wayland session: every application's window
// where the desktop bound it as its own shortcut, otherwise only X11 ones.
// Copies reach the history from every application either way.
std::string waylandNote(const GlobalShortcutManager& shortcuts, const std::string& key)
{
    // A trigger that is absent or empty counts as not bound, so the note takes the X11-only
    // branch.
    const auto trigger = shortcuts.desktopTrigger(GlobalShortcutManager::functionKeyPanelShortcutId);
    std::string note = "Waylandセッションでは、" + key;
    if (trigger && !trigger->empty()) {
        note += "はデスクトップのショートカット（" + *trigger + "）として、どのアプリの操作中でも反応します。";
    } else {
        note += "はX11アプリ（XWayland）の操作中にだけ反応します。";
        // The sentence about the desktop giving no keys is added only when desktop shortcuts are
        // reported unavailable, not when they are merely unbound.
        if (shortcuts.desktopShortcutsState() == GlobalShortcutManager::DesktopShortcutsState::unavailable) {
            note += GlobalShortcutSettingsPanel::desktopGivesNoKeysSentence;
        }
    }
    // The closing sentence about copies is appended in both branches.
    return note + "オンのあいだは、どのアプリのコピーも履歴に入ります。";
}

GlobalShortcutSettingsPanel::Configuration functionKeyPanelConfiguration(GlobalShortcutSettingsEnvironment environment)
{
    auto& shortcuts = environment.shortcuts;
    const std::string key = GlobalShortcutManager::functionKeyName(environment.preferences);
    // The fixed waylandNote stays empty while currentWaylandNote rebuilds the note at each call,
    // so a desktop binding made after construction still shows up.
    return {
        .title = "クリップボード",
        .description = key + "でクリップボードパネルを表示します。\nペーストやファイル移動が楽になります。",
        .shortcutTitle = key,
        .width = ClipboardSettingsPopover::width,
        .stored = Settings::functionKeyPanelEnabled,
        .enable = [&shortcuts] { return shortcuts.enableFunctionKeyPanelShortcut(); },
        .disable = [&shortcuts] { shortcuts.disableFunctionKeyPanelShortcut(); },
        .refusedMessage = "入力監視を許可すると、他アプリ操作中でもショートカットを検出できます。",
        .fallbackPermissionMessage = key + "を使うには入力監視の許可が必要です。",
        .onEnabled = {},
        .waylandNote = {},
        .currentWaylandNote = [&shortcuts, key] { return waylandNote(shortcuts, key); },
    };
}

}  // namespace

ClipboardSettingsPopover::ClipboardSettingsPopover(GlobalShortcutSettingsEnvironment environment,
                                                   ClipboardPanelStore& store)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      panel_(functionKeyPanelConfiguration(environment), environment.preferences, environment.permission,
             environment.clock),
      registration_(store)
{
    // The running check asks the manager whether its event tap is running.
    panel_.setRunningCheck([&shortcuts = environment.shortcuts] { return shortcuts.isEventTapRunning(); });
    environment.shortcuts.signalDesktopShortcutsChanged().connect(
        sigc::mem_fun(panel_, &GlobalShortcutSettingsPanel::refresh));
    get_style_context()->add_class("clipboard-settings-popover");
    set_size_request(width, -1);
    // Both parts are 340 wide, centred in the card.
    panel_.set_halign(Gtk::ALIGN_CENTER);
    registration_.set_halign(Gtk::ALIGN_CENTER);
    pack_start(panel_, Gtk::PACK_SHRINK);
    pack_start(registration_, Gtk::PACK_SHRINK);
    show_all();
}
