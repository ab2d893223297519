#include "Features/Header/Settings/DesktopIconVisibilitySettingsPopover.h"

DesktopIconVisibilitySettingsPopover::DesktopIconVisibilitySettingsPopover(Platform::Preferences& preferences)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      header_("デスクトップ非表示",
              "デスクトップ上のフォルダやファイルアイコンを非表示にします。\n画面共有時などに便利です。")
{
    get_style_context()->add_class("settings-card");
    get_style_context()->add_class("desktop-icon-visibility-settings-popover");
    set_size_request(width, -1);
    pack_start(header_, Gtk::PACK_SHRINK);

    // Reading the real state fails: the stored one is shown instead.
    row_.toggle().set_active(preferences.getBool(desktopIconsHiddenKey, false));
    row_.toggle().set_sensitive(false);
    pack_start(row_, Gtk::PACK_SHRINK);

    status_.get_style_context()->add_class("card-error");
    status_.set_text(stateUnavailableMessage);
    status_.set_xalign(0);
    status_.set_line_wrap(true);
    status_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    status_.set_max_width_chars(1);
    status_.set_halign(Gtk::ALIGN_FILL);
    pack_start(status_, Gtk::PACK_SHRINK);
    show_all();
}
