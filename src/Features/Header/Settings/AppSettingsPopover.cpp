/*
 * Makes the settings menu a SettingsMenu keyed to the header's settings card.
 */
#include "Features/Header/Settings/AppSettingsPopover.h"

AppSettingsPopover::AppSettingsPopover(HeaderPopoverState& state, StateChanged onChange)
    : SettingsMenu(state, std::move(onChange), HeaderPopoverState::Popover::settings)
{
}
