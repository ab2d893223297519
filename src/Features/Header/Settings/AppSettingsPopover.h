#pragma once

#include <array>
#include <chrono>
#include <functional>

#include <gtkmm/box.h>

#include "Features/Header/HeaderPopoverState.h"
#include "Features/Header/Settings/AppSettingsMenuRow.h"

// Where the header puts the cards of the settings stack, relative to the
// settings button's right edge: a card beside the menu ends 150 px to the
// left of it (overlapping the 154-px menu by 4 px), a card beside the
// "その他" menu 300 px to the left.
namespace SettingsPopoverLayout {
inline constexpr int secondaryPopoverXOffset = -150;
inline constexpr int tertiaryPopoverXOffset = -300;
}  // namespace SettingsPopoverLayout

// The settings menu: "クリップボード", "AI即時検索", "タイピング音" and
// "その他", each opening its card beside the menu. It acts on the header's
// own popover state and tells the header after every change, with the
// duration of the change's transition.
class AppSettingsPopover : public Gtk::Box {
public:
    using StateChanged = std::function<void(std::chrono::milliseconds transition)>;

    static constexpr int width = 154;
    static constexpr std::chrono::milliseconds rowActionTransition{160};

    AppSettingsPopover(HeaderPopoverState& state, StateChanged onChange);

    const std::array<AppSettingsMenuRow*, 4>& rows() const { return rows_; }

private:
    void showClipboardSettings();
    void showInstantSearchSettings();
    void showTypingSoundSettings();
    void showOtherSettings();

    HeaderPopoverState& state_;
    StateChanged onChange_;
    std::array<AppSettingsMenuRow*, 4> rows_{};
};
