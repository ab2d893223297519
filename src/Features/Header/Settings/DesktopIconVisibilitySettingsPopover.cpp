/*
 * Builds the desktop-icon card: the switch shows the state stored under the hidden-icons key (off
 * when none) and is disabled, with the red status line below it.
 */
#include "Features/Header/Settings/DesktopIconVisibilitySettingsPopover.h"

DesktopIconVisibilitySettingsPopover::DesktopIconVisibilitySettingsPopover(Platform::Preferences& preferences)
    : SettingsCard("desktop-icon-visibility-settings-popover", width, "デスクトップ非表示",
                   "デスクトップ上のフォルダやファイルアイコンを非表示にします。\n画面共有時などに便利です。")
{
    // Reading the real state fails: the stored one is shown instead.
    row_.toggle().set_active(preferences.getBool(desktopIconsHiddenKey, false));
    // Disabled, so the switch only reports the stored state and cannot be toggled from here.
    row_.toggle().set_sensitive(false);
    pack_start(row_, Gtk::PACK_SHRINK);
    pack_start(status_, Gtk::PACK_SHRINK);
    show_all();
}
