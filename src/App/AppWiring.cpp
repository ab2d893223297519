#include "App/AppWiring.h"

#include "Core/Services/ClipboardDropCacheService.h"
#include "Core/Services/ClipboardPanelStore.h"
#include "Core/Services/ScreenshotCaptureService.h"
#include "Features/Dock/WindowDockController.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"

namespace AppWiring {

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
        .makeSettingsCard = {},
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
