#include "Features/Header/HeaderPopoverState.h"

#include <algorithm>

namespace {

using Popover = HeaderPopoverState::Popover;

constexpr std::array<Popover, 4> secondLevel = {Popover::clipboardSettings, Popover::instantSearchSettings,
                                                Popover::typingSoundSettings, Popover::otherSettings};
constexpr std::array<Popover, 4> thirdLevel = {Popover::colorEyedropperSettings, Popover::macAwakeSettings,
                                               Popover::desktopIconVisibilitySettings, Popover::soundEQSettings};

bool contains(const std::array<Popover, 4>& level, Popover popover)
{
    return std::find(level.begin(), level.end(), popover) != level.end();
}

}  // namespace

bool& HeaderPopoverState::flag(Popover popover)
{
    switch (popover) {
    case Popover::windowSize:
        return isWindowSizePopoverPresented;
    case Popover::settings:
        return isSettingsPopoverPresented;
    case Popover::clipboardSettings:
        return isClipboardSettingsPopoverPresented;
    case Popover::instantSearchSettings:
        return isInstantSearchSettingsPopoverPresented;
    case Popover::typingSoundSettings:
        return isTypingSoundSettingsPopoverPresented;
    case Popover::otherSettings:
        return isOtherSettingsPopoverPresented;
    case Popover::colorEyedropperSettings:
        return isColorEyedropperSettingsPopoverPresented;
    case Popover::macAwakeSettings:
        return isMacAwakeSettingsPopoverPresented;
    case Popover::desktopIconVisibilitySettings:
        return isDesktopIconVisibilitySettingsPopoverPresented;
    case Popover::soundEQSettings:
        return isSoundEQSettingsPopoverPresented;
    case Popover::ocr:
        break;
    }
    return isOCRPopoverPresented;
}

bool HeaderPopoverState::isPresented(Popover popover) const
{
    return const_cast<HeaderPopoverState*>(this)->flag(popover);
}

bool HeaderPopoverState::isVisible(Popover popover) const
{
    if (!isPresented(popover)) {
        return false;
    }
    if (contains(secondLevel, popover)) {
        return isSettingsPopoverPresented;
    }
    if (contains(thirdLevel, popover)) {
        return isSettingsPopoverPresented && isOtherSettingsPopoverPresented;
    }
    return true;
}

void HeaderPopoverState::clearSettingsLowerLevels()
{
    for (Popover popover : secondLevel) {
        flag(popover) = false;
    }
    for (Popover popover : thirdLevel) {
        flag(popover) = false;
    }
}

void HeaderPopoverState::toggleWindowSizePopover()
{
    isSettingsPopoverPresented = false;
    clearSettingsLowerLevels();
    isOCRPopoverPresented = false;
    isWindowSizePopoverPresented = !isWindowSizePopoverPresented;
}

void HeaderPopoverState::toggleSettingsPopover()
{
    isWindowSizePopoverPresented = false;
    isOCRPopoverPresented = false;
    clearSettingsLowerLevels();
    isSettingsPopoverPresented = !isSettingsPopoverPresented;
}

void HeaderPopoverState::toggleOCRPopover()
{
    isWindowSizePopoverPresented = false;
    isSettingsPopoverPresented = false;
    clearSettingsLowerLevels();
    isOCRPopoverPresented = !isOCRPopoverPresented;
}

void HeaderPopoverState::closeHeaderPopovers()
{
    for (Popover popover : allPopovers) {
        flag(popover) = false;
    }
}

bool HeaderPopoverState::hasPresentedHeaderPopover() const
{
    return std::any_of(allPopovers.begin(), allPopovers.end(), [this](Popover popover) { return isPresented(popover); });
}

void HeaderPopoverState::showSecondLevel(Popover popover)
{
    clearSettingsLowerLevels();
    flag(popover) = true;
}

void HeaderPopoverState::showThirdLevel(Popover popover)
{
    for (Popover other : thirdLevel) {
        flag(other) = false;
    }
    flag(popover) = true;
}

void HeaderPopoverState::showClipboardSettings() { showSecondLevel(Popover::clipboardSettings); }
void HeaderPopoverState::showInstantSearchSettings() { showSecondLevel(Popover::instantSearchSettings); }
void HeaderPopoverState::showTypingSoundSettings() { showSecondLevel(Popover::typingSoundSettings); }
void HeaderPopoverState::showOtherSettings() { showSecondLevel(Popover::otherSettings); }

void HeaderPopoverState::showColorEyedropperSettings() { showThirdLevel(Popover::colorEyedropperSettings); }
void HeaderPopoverState::showMacAwakeSettings() { showThirdLevel(Popover::macAwakeSettings); }
void HeaderPopoverState::showDesktopIconVisibilitySettings() { showThirdLevel(Popover::desktopIconVisibilitySettings); }
void HeaderPopoverState::showSoundEQSettings() { showThirdLevel(Popover::soundEQSettings); }
