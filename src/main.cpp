#include "App/quorvelaiApp.h"

int main(int argc, char* argv[])
{
    auto application = quorvelaiApp::create();
    return application->run(argc, argv);
}
