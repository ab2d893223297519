#pragma once

#include "Features/Header/Settings/SettingsMenu.h"

// The "その他" menu beside the settings menu: "カラーピッカー", "PC覚醒",
// "デスクトップ非表示" and "サウンドEQ" (the card table's rows under it),
// each opening its card beside this menu (one at a time; the menu itself
// stays open).
class OtherSettingsPopover : public SettingsMenu {
public:
    OtherSettingsPopover(HeaderPopoverState& state, StateChanged onChange);
};
