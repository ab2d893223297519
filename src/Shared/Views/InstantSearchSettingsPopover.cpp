/*
 * Builds the instant-search card by giving a GlobalShortcutSettingsPanel a configuration for the
 * Ctrl+C-twice shortcut, and packs that panel alone into a column. The default constructor takes
 * the shortcut manager, preferences and permission from the shared environment.
 */
#include "Shared/Views/InstantSearchSettingsPopover.h"

namespace {

// The key hints name Ctrl, the key that stands for Command on this desktop.
GlobalShortcutSettingsPanel::Configuration commandCTwiceConfiguration(GlobalShortcutManager& shortcuts)
{
    // Designated initializers must follow the member order of Configuration. The enable and
    // disable callbacks hold a reference to `shortcuts`, so the manager must outlive the panel. An
    // empty onEnabled adds nothing after enabling.
    return {
        .title = "AI即時検索",
        .description = "Ctrl+C+Cで選択テキストをGoogle AI検索します。\nCtrlを押したままCを2連打です。",
        .shortcutTitle = "Ctrl+C+C",
        .width = InstantSearchSettingsPopover::width,
        .storedKey = GlobalShortcutManager::commandCTwiceInstantSearchEnabledKey,
        .enable = [&shortcuts] { return shortcuts.enableCommandCTwiceInstantSearchShortcut(); },
        .disable = [&shortcuts] { shortcuts.disableCommandCTwiceInstantSearchShortcut(); },
        .refusedMessage = "入力監視を許可すると、他アプリ操作中でもショートカットを検出できます。",
        .fallbackPermissionMessage = "Ctrl+C+Cを使うには入力監視の許可が必要です。",
        .onEnabled = {},
    };
}

}  // namespace

InstantSearchSettingsPopover::InstantSearchSettingsPopover()
    : InstantSearchSettingsPopover(GlobalShortcutSettingsEnvironment::shared())
{
}

InstantSearchSettingsPopover::InstantSearchSettingsPopover(GlobalShortcutSettingsEnvironment environment)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      panel_(commandCTwiceConfiguration(environment.shortcuts), environment.preferences, environment.permission)
{
    get_style_context()->add_class("instant-search-settings-popover");
    pack_start(panel_, Gtk::PACK_SHRINK);
    show_all();
}
