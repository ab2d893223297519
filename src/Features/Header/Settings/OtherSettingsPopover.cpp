#include "Features/Header/Settings/OtherSettingsPopover.h"

OtherSettingsPopover::OtherSettingsPopover(HeaderPopoverState& state, StateChanged onChange)
    : SettingsMenu(state, std::move(onChange), HeaderPopoverState::Popover::otherSettings,
                   {{
                       {"カラーピッカー", false, &HeaderPopoverState::showColorEyedropperSettings},
                       {"PC覚醒", false, &HeaderPopoverState::showMacAwakeSettings},
                       {"デスクトップ非表示", false, &HeaderPopoverState::showDesktopIconVisibilitySettings},
                       {"サウンドEQ", false, &HeaderPopoverState::showSoundEQSettings},
                   }})
{
}
