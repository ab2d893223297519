#pragma once

#include "App/ContentView.h"
#include "Features/Header/AppHeader.h"
#include "Features/ImageAnnotation/ImageAnnotationWindowController.h"
#include "Features/InstantSearch/InstantSearchWebViewModel.h"

class FunctionKeyPanelController;
class MacAwakeBorderController;
class WindowDockController;

namespace Platform {
class Preferences;
}

// Where the application is put together: every service the views work with is
// created here (the process-wide instances of Core and Platform) and handed
// down to the views that need it. Views and controllers never reach for a
// shared instance themselves, so this file lists what the application is
// made of.
namespace AppWiring {

// The docked window's controller, one for the process: the system's screens,
// pointer, clock and activation, the shared preferences, GTK edge panels and
// the session's pointer tap. Made on first use and never released.
WindowDockController& windowDockController();

// The header: the screenshot service, the dock controller, and its cards
// (the dock's window-size card and the tools' settings cards), made by the
// application's card table over the shared services.
AppHeader::Environment headerEnvironment(Platform::Preferences& preferences);

// The chat views' links, uploads and downloads: the shared drop shelf, the
// real clock, the default browser and the modal file chooser over the docked
// window.
ContentView::ChatServices externalLinkServices();

// The root view: the shared memo store, remote configuration and global
// shortcuts, the dock controller, the bundle's memo editor page and the
// header's environment.
ContentView::Services contentViewServices(Platform::Preferences& preferences);

// The instant search's page: the shared web context and preferences, the real
// clock, the default browser and the search base address.
InstantSearchWebViewModel::Environment instantSearchEnvironment();

// The fn-key panel the global shortcuts show, made on the first call with the
// system's screens, pointer and desktop monitor, the dock controller and the
// outside-click taps; its views get the clipboard panel over the shared
// stores and the instant search. Never destroyed: it holds a window, which
// must not outlive GTK in a static destructor.
FunctionKeyPanelController& functionKeyPanelController();

// The annotation editor's services: the shared panel store for the saved
// images, Pango's text metrics, background removal on the shared workers,
// the fn-key panel after a save, the preview window for a file that is not a
// decodable image, and the application, whose windows the editors become.
ImageAnnotationWindowController::Environment imageAnnotationEditorEnvironment();

// The keep-awake border over the system's monitors, made on the first call
// and shown or hidden from then on by every state the shared keep-awake
// service reads or verifies.
MacAwakeBorderController& macAwakeBorderController();

}  // namespace AppWiring
