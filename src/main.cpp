#include "App/quorvelaiApp.h"
#include "Platform/WebView.h"

int main(int argc, char* argv[])
{
    Platform::WebView::prepareProcessEnvironment();
    auto application = quorvelaiApp::create();
    return application->run(argc, argv);
}
