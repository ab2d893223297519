#include "App/AppWiring.h"

#include <chrono>
#include <string>
#include <type_traits>
#include <variant>

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include "App/DesktopCaptureNoticeDialog.h"
#include "App/SettingsCardFactory.h"
#include "Core/Annotation/ImageAnnotationBackgroundRemovalService.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/ColorEyedropper/ScreenColorSampler.h"
#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/DropShelf/FilePreviewOpenService.h"
#include "Core/DropShelf/FileThumbnailCache.h"
#include "Core/DropShelf/ImageAnnotationShelfOutput.h"
#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Core/Memo/MemoStore.h"
#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Core/Screenshots/ScreenshotCaptureService.h"
#include "Core/Shortcuts/GlobalKeyboardPermissionService.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Core/TypingSound/TypingSoundService.h"
#include "Features/ChatBrowser/CollapseExclusionWindowControl.h"
#include "Features/ClipboardPanel/ClipboardPanelPageFactory.h"
#include "Features/ClipboardPanel/FunctionKeyPanelController.h"
#include "Features/ClipboardPanel/FunctionKeyPanelDockControl.h"
#include "Features/ColorEyedropper/ColorEyedropperController.h"
#include "Features/ColorEyedropper/ColorEyedropperOverlayPanel.h"
#include "Features/Dock/EdgePanels.h"
#include "Features/Dock/WindowDockController.h"
#include "Features/DropShelf/ClipboardDropShelfPage.h"
#include "Features/DropShelf/ClipboardDropShelfView.h"
#include "Features/DropShelf/PreviewWindow.h"
#include "Features/ImageAnnotation/ImageAnnotationTooltipPresenter.h"
#include "Features/InstantSearch/InstantSearchPanelView.h"
#include "Features/KeepAwake/MacAwakeBorderController.h"
#include "Features/Memo/MemoWebEditorResourceHandler.h"
#include "Platform/AppPaths.h"
#include "Platform/Clock.h"
#include "Platform/DesktopPortal.h"
#include "Platform/DisplaySession.h"
#include "Platform/PangoTextMetrics.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "Platform/Screens.h"
#include "Platform/Thumbnailer.h"
#include "Platform/WindowUnderPointer.h"
#include "Platform/Workspace.h"

namespace {

// The upload chooser's dialog and the fn-key panel, kept out of the dock
// controller's collapses.
class DockCollapseExclusion final : public CollapseExclusionWindowControl, public FunctionKeyPanelDockControl {
public:
    explicit DockCollapseExclusion(WindowDockController& dock) : dock_(dock) {}

    void suppressCollapseForFunctionPanelPresentation() override
    {
        dock_.suppressCollapseForFunctionPanelPresentation();
    }
    void suppressCollapseForAuxiliaryWindowInteraction(std::chrono::milliseconds duration) override
    {
        dock_.suppressCollapseForAuxiliaryWindowInteraction(duration);
    }
    void registerCollapseExclusionWindow(Gtk::Window& window) override
    {
        dock_.registerCollapseExclusionWindow(window);
    }
    void unregisterCollapseExclusionWindow(Gtk::Window& window) override
    {
        dock_.unregisterCollapseExclusionWindow(&window);
    }
    void keepAboveDockedWindow(Gtk::Window& window) override { dock_.keepAboveDockedWindow(window); }

private:
    WindowDockController& dock_;
};

}  // namespace

namespace AppWiring {

namespace {

// Why the desktop's picker gave no colour; nothing when the user cancelled it.
std::optional<DesktopCaptureNotice::Reason> desktopPickFailure(const Platform::DesktopPortal::Error& error)
{
    using Kind = Platform::DesktopPortal::Error::Kind;
    switch (error.kind) {
    case Kind::cancelled: return std::nullopt;
    case Kind::refused: return DesktopCaptureNotice::Reason::refused;
    case Kind::unavailable:
    case Kind::failed:
    case Kind::unsupported: break;
    }
    return DesktopCaptureNotice::Reason::failed;
}

// The colour picker, one for the process. Never released: it may hold a
// window, which must not outlive GTK in a static destructor.
ColorEyedropperController& colorEyedropperController()
{
    static auto* controller = new ColorEyedropperController(ColorEyedropperController::Environment{
        .clock = Platform::Clock::system(),
        .screens = Platform::Screens::system(),
        .pointer = Platform::Pointer::system(),
        .pasteboard = Platform::Pasteboard::general(),
        .hasInputMonitoringAccess = [] { return GlobalKeyboardPermissionService::shared().hasInputMonitoringAccess(); },
        .requestInputMonitoringAccess =
            [] { return GlobalKeyboardPermissionService::shared().requestInputMonitoringAccess(); },
        .ensureScreenCaptureAccess = [] { return ScreenColorSampler::shared().ensureScreenCaptureAccess(); },
        .sampleColor =
            [](Platform::Point point, ColorEyedropperController::SampleCompletion done) {
                ScreenColorSampler::shared().color(point, [done = std::move(done)](ScreenColorSampler::Result color) {
                    done(color ? std::optional(*color) : std::nullopt);
                });
            },
        // The substitute fn key plays no part in the picker.
        .makeEventTap = [] { return Platform::GlobalEventTap::create("Scroll_Lock"); },
        .makePanel = [](ColorEyedropperOverlayModel& model,
                        const Platform::Rect& frame) -> std::unique_ptr<ColorEyedropperPanel> {
            return std::make_unique<ColorEyedropperOverlayPanel>(model, frame);
        },
        .collapseDockedWindow = [] { windowDockController().collapseForTransientToolPresentation(); },
        .recordCopy = [](long changeCount) { ClipboardHistoryStore::shared().captureCurrentPasteboard(changeCount); },
        .activateWindowUnderPointer = [](Platform::Point point) { Platform::WindowUnderPointer::activate(point); },
        // In a Wayland session the screen's pixels come through the desktop's portal.
        .pickColorFromDesktop = Platform::DisplaySession::isWayland()
                                    ? std::function<void(ColorEyedropperController::DesktopPickCompletion)>(
                                          [](ColorEyedropperController::DesktopPickCompletion done) {
                                              Platform::DesktopPortal::pickColor([done = std::move(done)](auto color) {
                                                  if (color) {
                                                      done(*color);
                                                  } else {
                                                      done(std::unexpected(desktopPickFailure(color.error())));
                                                  }
                                              });
                                          })
                                    : nullptr,
        .presentNotice = DesktopCaptureNoticeDialog::present,
    });
    return *controller;
}

// The header's cards act on the settings the header is given (the shared
// ones in the application, which the shared services they start and stop
// read too).
SettingsCardFactory::Services settingsCardServices(Platform::Preferences& preferences)
{
    return SettingsCardFactory::Services{
        .preferences = preferences,
        .clock = Platform::Clock::system(),
        .shortcuts = GlobalShortcutManager::shared(),
        .permission = GlobalKeyboardPermissionService::shared(),
        .clipboardPanelStore = ClipboardPanelStore::shared(),
        .typingSounds = TypingSoundService::shared(),
        .equalizer = SystemAudioEqualizerService::shared(),
        .keepAwake = MacAwakePowerService::shared(),
        .desktopIcons = DesktopIconVisibilityService::shared(),
        .colorEyedropper = {
            .start = [](ColorEyedropperFormat format) { return colorEyedropperController().start(format); },
            .openScreenRecordingSettings = [] { ScreenColorSampler::shared().openScreenRecordingSettings(); }},
    };
}

}  // namespace

WindowDockController& windowDockController()
{
    // Never released: it holds windows, which must not outlive GTK in a
    // static destructor.
    static WindowDockController* controller = [] {
        auto* panels = new GtkEdgePanelFactory();
        auto* pointerTap = Platform::PointerEventTap::create().release();
        return new WindowDockController(WindowDockController::Environment{
            .screens = Platform::Screens::system(),
            .pointer = Platform::Pointer::system(),
            .clock = Platform::Clock::system(),
            .preferences = Platform::Preferences::shared(),
            .panels = *panels,
            .activation = Platform::ActivationMonitor::system(),
            .pointerTap = pointerTap,
        });
    }();
    return *controller;
}

AppHeader::Environment headerEnvironment(Platform::Preferences& preferences)
{
    return AppHeader::Environment{
        .preferences = preferences,
        .clock = Platform::Clock::system(),
        .capture =
            [](ScreenshotCaptureMode mode, ScreenshotCaptureService::CaptureCompletion completion) {
                ScreenshotCaptureService::shared().capture(mode, std::move(completion));
            },
        .recognizeText =
            [](const ScreenshotImage& image, ScreenshotCaptureService::RecognitionCompletion completion) {
                ScreenshotCaptureService::shared().recognizeText(image, std::move(completion));
            },
        .copyText = [](const std::string& text) { ScreenshotCaptureService::shared().copyTextToPasteboard(text); },
        .presentNotice = DesktopCaptureNoticeDialog::present,
        .applyWindowSize = [] { windowDockController().applyWindowSizePreference(); },
        .observeWillCollapse =
            [](std::function<void()> action) {
                return windowDockController().signalWillCollapse().connect(std::move(action));
            },
        .cards = SettingsCardFactory(settingsCardServices(preferences)).cards(),
    };
}

// The docked window as its dialogs and the fn-key panel see it.
DockCollapseExclusion& dockCollapseExclusion()
{
    static DockCollapseExclusion exclusion(windowDockController());
    return exclusion;
}

ContentView::ChatServices externalLinkServices()
{
    return ContentView::ChatServices{
        .links = {.openURL = &Platform::Workspace::openURL},
        .uploads = {.presentFileChooser = WebViewUploadChooser::fileChooserDialogPresenter(dockCollapseExclusion())},
        .downloads =
            {
                .dropCacheService = ClipboardDropCacheService::shared(),
                .panelStore = ClipboardPanelStore::shared(),
                .clock = Platform::Clock::system(),
            },
    };
}

ContentView::Services contentViewServices(Platform::Preferences& preferences)
{
    return ContentView::Services{
        .preferences = preferences,
        .memoStore = MemoStore::shared(),
        .remoteConfig = RemoteConfigService::shared(),
        .globalShortcuts = GlobalShortcutManager::shared(),
        .dock = windowDockController(),
        .memoEditorFolder = MemoWebEditorResourceHandler::defaultFolder(Platform::AppPaths::shared()),
        .header = headerEnvironment(preferences),
    };
}

InstantSearchWebViewModel::Environment instantSearchEnvironment()
{
    return InstantSearchWebViewModel::Environment{
        .context = Platform::WebContext::shared(),
        .preferences = Platform::Preferences::shared(),
        .clock = Platform::Clock::system(),
        .openURL = [](const std::string& url) { return Platform::Workspace::openURL(url); },
        .searchBaseURL = InstantSearchWebViewModel::searchBaseURL(),
    };
}

namespace {

// The application's one preview window. Never destroyed: no static
// destructor may touch GTK after exit.
PreviewWindow& previewWindow()
{
    static auto* window = new PreviewWindow();
    return *window;
}

// Where a shelf file opens: the desktop's default applications and the
// application's preview window.
class SystemFileOpener final : public FilePreviewOpenService::Opener {
public:
    void openWithDefaultApplication(const std::filesystem::path& file) override
    {
        Platform::Workspace::openWithDefaultHandler(file);
    }
    // The panel floats above normal windows: it steps aside for the preview
    // as it does for the editor, or it would cover the preview's corner.
    void showInPreview(const std::filesystem::path& file) override
    {
        previewWindow().show(file);
        functionKeyPanelController().hide();
        windowDockController().collapseForOwnWindowPresentation();
    }
};

// The shelf's open action, with editable images going to the annotation
// editor. The clipboard panel floats above normal windows: it steps aside for
// the editor it opened, which then is the front window with the keyboard (a
// save from the editor's title bar brings the panel back near the pointer).
// The docked window, floating too, goes out for it as well.
FilePreviewOpenService& filePreviewOpenService()
{
    static SystemFileOpener opener;
    static FilePreviewOpenService service(opener, [](const std::filesystem::path& file) {
        if (ImageAnnotationWindowController::present(file, imageAnnotationEditorEnvironment())) {
            functionKeyPanelController().hide();
            windowDockController().collapseForOwnWindowPresentation();
        }
    });
    return service;
}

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
        .makeDropPage =
            [] {
                ClipboardDropShelfView* shelf = ClipboardDropShelfPage::make({
                    .store = ClipboardPanelStore::shared(),
                    .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
                    .clock = Platform::Clock::system(),
                    .thumbnailCache = FileThumbnailCache::shared(),
                    .thumbnailer = Platform::Thumbnailer::system(),
                    .previewOpenService = filePreviewOpenService(),
                });
                return ClipboardPanelTabView::DropPage{
                    .widget = shelf,
                    .setDropTargeted = [shelf](bool targeted) { shelf->setDropTargeted(targeted); },
                };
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
                                                                 instantSearchEnvironment());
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
        .dock = dockCollapseExclusion(),
        .makeOutsideClickTap = [] { return Platform::PointerEventTap::create(); },
        .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
        .viewServices = &functionKeyPanelViewServices,
        .hidesWhenFocusLeaves = Platform::DisplaySession::isWayland(),
    });
    return *controller;
}

namespace {

// The editor's one instant tooltip, shared by every editor window.
ImageAnnotationTooltipPresenter& imageAnnotationTooltips()
{
    static auto* presenter = new ImageAnnotationTooltipPresenter(Platform::Screens::system());
    return *presenter;
}

}  // namespace

ImageAnnotationWindowController::Environment imageAnnotationEditorEnvironment()
{
    return ImageAnnotationWindowController::Environment{
        .shelfOutput = ImageAnnotationShelfOutput(ClipboardPanelStore::shared().dropShelf()),
        .textMetrics = Platform::PangoTextMetrics::shared(),
        .tooltips = imageAnnotationTooltips(),
        .removeBackground = ImageAnnotationBackgroundRemovalService::documentRemover(),
        .showClipboardNearMouse = [] { functionKeyPanelController().showClipboardNearMouse(); },
        .openUndecodableFile =
            [](const std::filesystem::path& file) {
                previewWindow().show(file);
                windowDockController().collapseForOwnWindowPresentation();
            },
        .addApplicationWindow =
            [](Gtk::Window& window) {
                if (auto* application = g_application_get_default(); GTK_IS_APPLICATION(application)) {
                    // Through GTK itself: gtkmm's add_window() drops a hidden
                    // window, and with it the application's shortcuts.
                    gtk_application_add_window(GTK_APPLICATION(application), window.gobj());
                }
            },
    };
}

MacAwakeBorderController& macAwakeBorderController()
{
    static MacAwakeBorderController& controller = []() -> MacAwakeBorderController& {
        // Never released: it holds windows, which must not outlive GTK in a
        // static destructor.
        auto& border = *new MacAwakeBorderController(Platform::Screens::system());
        MacAwakePowerService::shared().signalAwakeBorderVisibilityChanged().connect(
            sigc::mem_fun(border, &MacAwakeBorderController::setVisible));
        return border;
    }();
    return controller;
}

}  // namespace AppWiring
