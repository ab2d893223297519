#include "App/AppWiring.h"

#include <chrono>

#include "Core/Services/ClipboardDropCacheService.h"
#include "Core/Services/ClipboardHistoryStore.h"
#include "Core/Services/ClipboardPanelScrollResetCenter.h"
#include "Core/Services/ClipboardPanelStore.h"
#include "Core/Services/GlobalKeyboardPermissionService.h"
#include "Core/Services/GlobalShortcutManager.h"
#include "Core/Services/MacAwakePowerService.h"
#include "Core/Services/ScreenshotCaptureService.h"
#include "Core/Services/SystemAudioEqualizerService.h"
#include "Core/Services/TypingSoundService.h"
#include "Features/ClipboardPanel/ClipboardPanelPageFactory.h"
#include "Features/ClipboardPanel/FunctionKeyPanelController.h"
#include "Features/Dock/WindowDockController.h"
#include "Features/Header/Settings/SettingsCardFactory.h"
#include "Features/InstantSearch/InstantSearchPanelView.h"
#include "Platform/AppPaths.h"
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

namespace {

// The clipboard panel's lists and drop shelf: the shared panel and history
// stores and reset centre, the real clock and date, and the application's
// caches folder. Fetched each time a panel view is made, so none of them is
// created before the panel is first shown.
ClipboardPanelPageFactory::Services clipboardPanelServices()
{
    return ClipboardPanelPageFactory::Services{
        .panelStore = ClipboardPanelStore::shared(),
        .history =
            {
                .store = ClipboardHistoryStore::shared(),
                .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
                .clock = Platform::Clock::system(),
                .currentDate = [] { return std::chrono::system_clock::now(); },
                .cachesDirectory = Platform::AppPaths::shared().cachesDirectory(),
            },
    };
}

FunctionKeyPanelView::Services functionKeyPanelViewServices()
{
    return FunctionKeyPanelView::Services{
        .clipboard = ClipboardPanelPageFactory::tabViewEnvironment(clipboardPanelServices()),
        .makeInstantSearchPanel =
            [](const std::string& copiedText, FunctionKeyPanelView::PanelSizeChange onPanelSizeChange) {
                return Gtk::make_managed<InstantSearchPanelView>(copiedText, std::move(onPanelSizeChange),
                                                                 InstantSearchWebViewModel::defaultEnvironment());
            },
    };
}

}  // namespace

FunctionKeyPanelController& functionKeyPanelController()
{
    static auto* controller = new FunctionKeyPanelController(FunctionKeyPanelController::Environment{
        .screens = Platform::Screens::system(),
        .pointer = Platform::Pointer::system(),
        .activation = Platform::ActivationMonitor::system(),
        .dock = WindowDockController::shared(),
        .makeOutsideClickTap = [] { return Platform::PointerEventTap::create(); },
        .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
        .viewServices = &functionKeyPanelViewServices,
    });
    return *controller;
}

}  // namespace AppWiring
