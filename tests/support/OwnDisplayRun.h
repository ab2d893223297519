#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "PrivateXServer.h"

namespace TestSupport {

// Some tests need an X server of their own as GTK's *default* display: GTK 3's
// drag and drop works only there, and the application's clipboard and screen
// services use it. Such tests are written DISABLED_ and run by a wrapper test
// in a child of the test program whose $DISPLAY is a private X server, with
// `variable` set so that the child knows where it is.
// The DISABLED_ cases of `suite`, as this test program has them.
std::vector<std::string> disabledCases(const std::string& suite);

class OwnDisplayRun {
public:
    // `environment`: more variables the child runs with, such as GDK_SCALE.
    explicit OwnDisplayRun(const char* variable, Environment environment = {})
        : variable_(variable), environment_(std::move(environment))
    {
    }

    // True inside the child run.
    bool isChild() const;

    // Runs every DISABLED_ case of `suite`, each in a child of its own on a new
    // private X server (with `options`), and expects each to pass. A suite
    // without such a case fails: a wrapper never runs nothing, and a case
    // added later runs with the others.
    void runEach(const std::string& suite, std::chrono::milliseconds limitPerCase = std::chrono::seconds(120),
                 PrivateXServer::Options options = {}) const;
    // The same, all of them in one child on one X server.
    void runAll(const std::string& suite, std::chrono::milliseconds limit = std::chrono::seconds(120),
                PrivateXServer::Options options = {}) const;

private:
    // Runs the tests `filter` names (GoogleTest's syntax) in a child on a new
    // private X server and expects exactly `expectedTests` of them to pass.
    void run(const std::string& filter, int expectedTests, std::chrono::milliseconds limit,
             PrivateXServer::Options options) const;

    const char* variable_;
    Environment environment_;
};

}  // namespace TestSupport
