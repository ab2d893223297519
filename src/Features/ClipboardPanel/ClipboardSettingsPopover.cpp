#include "Features/ClipboardPanel/ClipboardSettingsPopover.h"

namespace {

GlobalShortcutSettingsPanel::Configuration functionKeyPanelConfiguration(GlobalShortcutSettingsEnvironment environment)
{
    auto& shortcuts = environment.shortcuts;
    const std::string key = GlobalShortcutManager::functionKeyName(environment.preferences);
    return {
        .title = "クリップボード",
        .description = key + "でクリップボードパネルを表示します。\nペーストやファイル移動が楽になります。",
        .shortcutTitle = key,
        .width = ClipboardSettingsPopover::width,
        .storedKey = GlobalShortcutManager::functionKeyPanelEnabledKey,
        .enable = [&shortcuts] { return shortcuts.enableFunctionKeyPanelShortcut(); },
        .disable = [&shortcuts] { shortcuts.disableFunctionKeyPanelShortcut(); },
        .refusedMessage = "入力監視を許可すると、他アプリ操作中でもショートカットを検出できます。",
        .fallbackPermissionMessage = key + "を使うには入力監視の許可が必要です。",
        .onEnabled = {},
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
    panel_.setRunningCheck([&shortcuts = environment.shortcuts] { return shortcuts.isEventTapRunning(); });
    get_style_context()->add_class("clipboard-settings-popover");
    set_size_request(width, -1);
    // Both parts are 340 wide, centred in the card.
    panel_.set_halign(Gtk::ALIGN_CENTER);
    registration_.set_halign(Gtk::ALIGN_CENTER);
    pack_start(panel_, Gtk::PACK_SHRINK);
    pack_start(registration_, Gtk::PACK_SHRINK);
    show_all();
}
