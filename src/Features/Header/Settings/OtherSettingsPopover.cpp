/*
 * Builds the "その他" menu as a SettingsMenu shown as the otherSettings popover.
 */
#include "Features/Header/Settings/OtherSettingsPopover.h"

OtherSettingsPopover::OtherSettingsPopover(HeaderPopoverState& state, StateChanged onChange)
    : SettingsMenu(state, std::move(onChange), HeaderPopoverState::Popover::otherSettings)
{
}
