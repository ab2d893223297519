#pragma once

#include <array>

#include <gtkmm/box.h>

#include "Features/Header/Settings/AppSettingsPopover.h"

// The "その他" menu beside the settings menu: "カラーピッカー", "Mac覚醒",
// "デスクトップ非表示" and "サウンドEQ", each opening its card beside this
// menu (one at a time; the menu itself stays open).
class OtherSettingsPopover : public Gtk::Box {
public:
    using StateChanged = AppSettingsPopover::StateChanged;

    static constexpr int width = AppSettingsPopover::width;

    OtherSettingsPopover(HeaderPopoverState& state, StateChanged onChange);

    const std::array<AppSettingsMenuRow*, 4>& rows() const { return rows_; }

private:
    void showColorEyedropperSettings();
    void showMacAwakeSettings();
    void showDesktopIconVisibilitySettings();
    void showSoundEQSettings();

    HeaderPopoverState& state_;
    StateChanged onChange_;
    std::array<AppSettingsMenuRow*, 4> rows_{};
};
