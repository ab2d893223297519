#include "App/quorvelaiApp.h"

#include <utility>

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "App/AppWiring.h"
#include "App/ContentView.h"
#include "App/FindCommands.h"
#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/ClipboardPanel/FunctionKeyPanelController.h"
#include "Features/ImageAnnotation/ImageAnnotationWindowController.h"
#include "Features/Memo/MemoOverlayView.h"
#include "Platform/AppActivation.h"
#include "Platform/AppPaths.h"
#include "Platform/MainLoop.h"
#include "Platform/Preferences.h"
#include "Platform/SymbolIcon.h"
#include "Platform/WebContext.h"

namespace {

// The longest the launch's remaining steps wait for the window's first frame.
constexpr unsigned firstFrameWait = 2000;  // ms

// Every top-level window of ours joins the application as it is realised, so
// that the application's shortcuts (Ctrl+Q) work in each of them: the
// clipboard panel, the preview window and whatever comes later, not only the
// windows that are added by name. Dialogs stay out: they answer their own
// keys, and a quit prompt must not start another quit; so do windows that
// are never on screen.
gboolean joinApplicationOnRealize(GSignalInvocationHint*, guint, const GValue* parameters, gpointer application)
{
    auto* object = static_cast<GObject*>(g_value_get_object(&parameters[0]));
    if (GTK_IS_WINDOW(object) && !GTK_IS_DIALOG(object) && !GTK_IS_OFFSCREEN_WINDOW(object)) {
        GtkWindow* window = GTK_WINDOW(object);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
            gtk_window_get_application(window) == nullptr) {
            // Through GTK itself: gtkmm's add_window() drops a window from
            // the application as soon as it is hidden.
            gtk_application_add_window(GTK_APPLICATION(application), window);
        }
    }
    return TRUE;  // stays installed
}

}  // namespace

quorvelaiApp::quorvelaiApp() : Gtk::Application(Platform::AppActivation::applicationId, Gio::APPLICATION_FLAGS_NONE)
{
    // Connected before GTK's own handler, which tears the windows down.
    signal_shutdown().connect(sigc::mem_fun(*this, &quorvelaiApp::handleShutdown));
    // Started by the session bus (the desktop entry is D-Bus activatable), the
    // process waits for the bus's Activate, which is the launch; every later
    // Activate is a second launch.
    signal_handle_local_options().connect(
        [this](const Glib::RefPtr<Glib::VariantDict>&) {
            Platform::AppActivation::treatServiceStartAsSecondLaunchWhenRunning(*this);
            return -1;  // carry on with the default handling
        },
        false);
}

quorvelaiApp::~quorvelaiApp() = default;

Glib::RefPtr<quorvelaiApp> quorvelaiApp::create()
{
    return Glib::RefPtr<quorvelaiApp>(new quorvelaiApp());
}

// Runs only in the primary instance, once the bus name is ours.
void quorvelaiApp::on_startup()
{
    // GTK's part would otherwise wait for a desktop portal that is still
    // starting before the window can be drawn.
    Platform::AppActivation::startUpWithoutWaitingForDesktopPortal(*this, [this] { Gtk::Application::on_startup(); });
    // The application lives until it is asked to quit, whether or not a
    // window is shown: the docked window is hidden whenever it slides out.
    hold();
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, &joinApplicationOnRealize, gobj(),
                               nullptr);
    webViewController_ = std::make_unique<WebViewController>();
    loadStyleSheet();
    installCommands();
    // The panel the global shortcuts show, before the main window's first
    // map resumes them.
    GlobalShortcutManager::shared().setFunctionKeyPanel(&AppWiring::functionKeyPanelController());
    // A signal never asks: a prompt still open is cancelled and the
    // annotation editors go with their edits.
    Platform::MainLoop::onTerminationSignal([this] {
        ImageAnnotationWindowController::abandonPromptsForTermination();
        quit();
    });
}

// The first activation is the launch; every later one is a second launch of
// the application forwarded here, which stands for the dock-icon click.
void quorvelaiApp::on_activate()
{
    if (!hasFinishedLaunching_) {
        hasFinishedLaunching_ = true;
        delegate_.applicationDidFinishLaunching();
        openMainWindow();
        finishLaunchingAfterFirstFrame();
        // Over the docked window once it is on screen.
        Glib::signal_idle().connect_once([this] {
            waylandSessionNotice_.showIfNeeded(*mainWindow_, Platform::Preferences::shared(),
                                               AppWiring::windowDockController());
        });
        return;
    }
    // Decided on the windows as they are when the launch comes, not as the
    // events still queued on a busy machine would leave them: a window
    // something else took off the screen just before is shown again, never
    // slid out.
    Platform::AppActivation::afterPendingWindowEvents([this] {
        if (delegate_.applicationShouldHandleReopen()) {
            openMainWindow();
        }
    });
}

// What the window's first frame does not need starts on the main-loop turn
// after that frame (after the chat area has asked for its views), or after
// a while should the window not be drawn by then.
void quorvelaiApp::finishLaunchingAfterFirstFrame()
{
    auto finish = [this] {
        firstFrame_.disconnect();
        if (!std::exchange(hasShownFirstFrame_, true)) {
            delegate_.applicationDidShowFirstFrame();
        }
    };
    firstFrame_ = mainWindow_->signal_draw().connect(
        [this, finish](const Cairo::RefPtr<Cairo::Context>&) {
            firstFrame_.disconnect();
            Glib::signal_idle().connect_once(finish, Glib::PRIORITY_DEFAULT_IDLE);
            return false;
        },
        true);
    Glib::signal_timeout().connect_once(finish, firstFrameWait);
}

void quorvelaiApp::handleShutdown()
{
    if (!hasFinishedLaunching_) {
        return;
    }
    delegate_.applicationWillTerminate();
    // What was typed into the memo pad a moment ago is read back from its
    // page and saved before anything goes.
    if (MemoOverlayView* memo = contentView_ ? contentView_->builtMemoOverlay() : nullptr) {
        memo->prepareForTermination();
    }
    ImageAnnotationWindowController::closeAllWithoutAsking();
    if (mainWindow_) {
        gtk_application_remove_window(gobj(), mainWindow_->gobj());
    }
    // The chat views go before the main loop ends, and the web context after
    // them: its network process then writes cookies and local storage to
    // disk as it exits. Nothing is killed.
    contentView_.reset();
    mainWindow_.reset();
    webViewController_->detachAll();
    Platform::WebContext::shutdown();
}

void quorvelaiApp::loadStyleSheet()
{
    Platform::SymbolIcon::addApplicationIcons(Platform::AppPaths::shared().resourcesDirectory() / "icons");
    const auto file = Platform::AppPaths::shared().resourcesDirectory() / "style/quorvelai.css";
    auto provider = Gtk::CssProvider::create();
    try {
        provider->load_from_path(file.string());
    } catch (const Glib::Error&) {
        return;  // unstyled, but fully usable
    }
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void quorvelaiApp::installCommands()
{
    findCommands_ = std::make_unique<FindCommands>(*this, *webViewController_, RemoteConfigService::shared());
    // There is no menu bar: Ctrl+Q in any of our windows quits through
    // the normal termination sequence, once every annotation editor with
    // unsaved edits has asked; "キャンセル" in one of them cancels the quit.
    add_action("quit", [this] {
        if (ImageAnnotationWindowController::reviewUnsavedEditorsBeforeQuit()) {
            quit();
        }
    });
    set_accel_for_action("app.quit", "<Primary>q");
}

void quorvelaiApp::openMainWindow()
{
    if (mainWindow_) {
        Platform::AppActivation::presentWindow(*mainWindow_);
        return;
    }
    mainWindow_ = std::make_unique<Gtk::Window>();
    mainWindow_->get_style_context()->add_class("docked-window");
    // The launch sequence has prepared the clipboard panel's store, so the
    // drop shelf is ready before the first chat view can start a download.
    contentView_ = std::make_unique<ContentView>(*webViewController_, Platform::WebContext::shared(),
                                                 AppWiring::externalLinkServices(),
                                                 AppWiring::contentViewServices(Platform::Preferences::shared()));
    mainWindow_->add(*contentView_);
    // Added through GTK itself: gtkmm's add_window() drops a window from the
    // application as soon as it is hidden, and with it the window's
    // application shortcuts.
    gtk_application_add_window(gobj(), mainWindow_->gobj());
    // The window configurator inside the content view shows the window once it
    // has handed it to the dock controller.
}
