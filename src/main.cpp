#include <cstdio>

#include "App/quorvelaiApp.h"
#include "Platform/DisplaySession.h"
#include "Platform/WebView.h"

int main(int argc, char* argv[])
{
    Platform::WebView::prepareProcessEnvironment();
    // On X11 always, XWayland in a Wayland session; without any X display
    // there is nothing to dock to.
    if (!Platform::DisplaySession::openX11Display()) {
        std::fprintf(stderr, "%s\n", Platform::DisplaySession::noX11DisplayMessage().c_str());
        return 1;
    }
    auto application = quorvelaiApp::create();
    return application->run(argc, argv);
}
