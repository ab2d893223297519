#include "App/AppWiring.h"

#include "Core/Services/ClipboardDropCacheService.h"
#include "Core/Services/ClipboardPanelStore.h"
#include "Core/Services/GlobalKeyboardPermissionService.h"
#include "Core/Services/GlobalShortcutManager.h"
#include "Core/Services/MacAwakePowerService.h"
#include "Core/Services/ScreenshotCaptureService.h"
#include "Core/Services/SystemAudioEqualizerService.h"
#include "Core/Services/TypingSoundService.h"
#include "Features/Dock/WindowDockController.h"
#include "Features/Header/Settings/SettingsCardFactory.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"
#include "Platform/Workspace.h"

namespace AppWiring {

namespace {

// The settings cards act on the same stored settings as the shared services
// they start and stop.
SettingsCardFactory::Services settingsCardServices()
{
    return SettingsCardFactory::Services{
        .preferences = Platform::Preferences::shared(),
        .clock = Platform::Clock::system(),
        .shortcuts = GlobalShortcutManager::shared(),
        .permission = GlobalKeyboardPermissionService::shared(),
        .clipboardPanelStore = ClipboardPanelStore::shared(),
        .typingSounds = TypingSoundService::shared(),
        .equalizer = SystemAudioEqualizerService::shared(),
        .keepAwake = MacAwakePowerService::shared(),
    };
}

}  // namespace

AppHeader::Environment headerEnvironment(Platform::Preferences& preferences)
{
    return AppHeader::Environment{
        .preferences = preferences,
        .clock = Platform::Clock::system(),
        .capture = [](ScreenshotCaptureMode mode, ScreenshotCaptureService::CaptureCompletion completion) {
            ScreenshotCaptureService::shared().capture(mode, std::move(completion));
        },
        .recognizeText = [](const ScreenshotImage& image,
                            ScreenshotCaptureService::RecognitionCompletion completion) {
            ScreenshotCaptureService::shared().recognizeText(image, std::move(completion));
        },
        .copyText = [](const std::string& text) { ScreenshotCaptureService::shared().copyTextToPasteboard(text); },
        .applyWindowSize = [] { WindowDockController::shared().applyWindowSizePreference(); },
        .observeWillCollapse = [](std::function<void()> action) {
            return WindowDockController::shared().signalWillCollapse().connect(std::move(action));
        },
        .makeSettingsCard = [factory = SettingsCardFactory(settingsCardServices())](
                                HeaderPopoverState::Popover popover, std::function<void()> closeAll) {
            return factory.makeCard(popover, std::move(closeAll));
        },
    };
}

WebViewExternalLinkDelegate::Services externalLinkServices()
{
    return WebViewExternalLinkDelegate::Services{
        .dropCacheService = ClipboardDropCacheService::shared(),
        .panelStore = ClipboardPanelStore::shared(),
        .clock = Platform::Clock::system(),
        .openURL = &Platform::Workspace::openURL,
        .presentFileChooser = &WebViewExternalLinkDelegate::presentFileChooserDialog,
    };
}

}  // namespace AppWiring
