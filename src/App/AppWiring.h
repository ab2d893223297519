#pragma once

#include "Features/ChatBrowser/WebViewExternalLinkDelegate.h"
#include "Features/Header/AppHeader.h"

class FunctionKeyPanelController;
namespace Platform {
class Preferences;
}

// Where the application is put together: every service the views work with is
// created here (the process-wide instances of Core and Platform) and handed
// down to the views that need it. Views and controllers never reach for a
// shared instance themselves, so this file lists what the application is
// made of.
namespace AppWiring {

// The header: the screenshot service, the dock controller and the settings
// cards, made by the settings-card factory over the shared services.
AppHeader::Environment headerEnvironment(Platform::Preferences& preferences);

// The chat views' links, uploads and downloads: the shared drop shelf, the
// real clock, the default browser and the modal file chooser over the docked
// window.
WebViewExternalLinkDelegate::Services externalLinkServices();

// The fn-key panel the global shortcuts show, made on the first call with the
// system's screens, pointer and desktop monitor, the dock controller and the
// outside-click taps; its views get the clipboard panel over the shared
// stores and the instant search. Never destroyed: it holds a window, which
// must not outlive GTK in a static destructor.
FunctionKeyPanelController& functionKeyPanelController();

}  // namespace AppWiring
