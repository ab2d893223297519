#pragma once

#include "Features/Header/Settings/SettingsMenu.h"

// Where the header puts the cards of the settings stack, relative to the
// settings button's right edge: a card beside the menu ends 150 px to the
// left of it (overlapping the 154-px menu by 4 px), a card beside the
// "その他" menu 300 px to the left.
namespace SettingsPopoverLayout {
inline constexpr int secondaryPopoverXOffset = -150;
inline constexpr int tertiaryPopoverXOffset = -300;
}  // namespace SettingsPopoverLayout

// The settings menu: "クリップボード", "AI即時検索", "タイピング音" and
// "その他" (the card table's rows under it), each opening its card beside
// the menu.
class AppSettingsPopover : public SettingsMenu {
public:
    AppSettingsPopover(HeaderPopoverState& state, StateChanged onChange);
};
