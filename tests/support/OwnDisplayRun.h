#pragma once

#include <chrono>
#include <string>

#include "PrivateXServer.h"

namespace TestSupport {

// Some tests need an X server of their own as GTK's *default* display: GTK 3's
// drag and drop works only there, and the application's clipboard and screen
// services use it. Such tests are written DISABLED_ and run by a wrapper test
// in a child of the test program whose $DISPLAY is a private X server, with
// `variable` set so that the child knows where it is.
class OwnDisplayRun {
public:
    explicit OwnDisplayRun(const char* variable) : variable_(variable) {}

    // True inside the child run.
    bool isChild() const;

    // Runs the tests `filter` names (GoogleTest's syntax) in a child on a new
    // private X server and expects exactly `expectedTests` of them to pass.
    void run(const std::string& filter, int expectedTests = 1,
             std::chrono::milliseconds limit = std::chrono::seconds(120),
             PrivateXServer::Options options = {}) const;

private:
    const char* variable_;
};

}  // namespace TestSupport
