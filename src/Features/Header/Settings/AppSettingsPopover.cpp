#include "Features/Header/Settings/AppSettingsPopover.h"

AppSettingsPopover::AppSettingsPopover(HeaderPopoverState& state, StateChanged onChange)
    : SettingsMenu(state, std::move(onChange), HeaderPopoverState::Popover::settings,
                   {{
                       {"クリップボード", false, &HeaderPopoverState::showClipboardSettings},
                       {"AI即時検索", false, &HeaderPopoverState::showInstantSearchSettings},
                       {"タイピング音", false, &HeaderPopoverState::showTypingSoundSettings},
                       {"その他", true, &HeaderPopoverState::showOtherSettings},
                   }})
{
}
