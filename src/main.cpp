#include <cstdio>

#include "App/quorvelaiApp.h"
#include "Platform/DesktopNotification.h"
#include "Platform/DisplaySession.h"
#include "Platform/WebView.h"

int main(int argc, char* argv[])
{
    Platform::WebView::prepareProcessEnvironment();
    // On X11 always, XWayland in a Wayland session; without any X display
    // there is nothing to dock to.
    if (!Platform::DisplaySession::openX11Display()) {
        std::fprintf(stderr, "%s\n", Platform::DisplaySession::noX11DisplayMessage().c_str());
        // Started from the desktop's menu, standard error goes to a log no
        // one reads: the desktop shows it as a notification, which needs no
        // display of ours.
        Platform::DesktopNotification::postAndWait(Platform::DisplaySession::noX11DisplayTitle(),
                                                   Platform::DisplaySession::noX11DisplayReason());
        return 1;
    }
    auto application = quorvelaiApp::create();
    return application->run(argc, argv);
}
