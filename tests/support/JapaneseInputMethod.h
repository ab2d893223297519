#pragma once

#include <filesystem>
#include <string>

#include "PrivateXServer.h"
#include "TestHome.h"

namespace TestSupport {

// A real Japanese input method for one test: ibus-daemon with the Mozc engine
// on the test's X server, switched to Mozc in hiragana mode, so that a GTK
// program started with clientEnvironment() composes "nihongo" into にほんご and
// a space converts it, as it would for a user. Everything it runs is its own:
// a session bus, the daemon's address, and configuration and cache folders
// under the test's home; all of it is stopped by PID when the object goes.
class JapaneseInputMethod {
public:
    // The programs and the GTK module it needs that are not installed here, one
    // a line with the package that brings each; empty when everything is there.
    static std::string missingPieces();

    // Starts it and waits until Mozc is the engine; throws std::runtime_error
    // (with the daemons' logs) when it does not come up.
    JapaneseInputMethod(const TestHome& home, std::string display);
    ~JapaneseInputMethod();
    JapaneseInputMethod(const JapaneseInputMethod&) = delete;
    JapaneseInputMethod& operator=(const JapaneseInputMethod&) = delete;

    // What a GTK 3 program needs in its environment to type through it.
    Environment clientEnvironment() const;
    // The daemons' output, for failure messages.
    std::string logs() const;

private:
    void startSessionBus();
    void startConversionServer();
    void startDaemon();
    Environment daemonEnvironment() const;
    CommandResult runIbus(const std::vector<std::string>& arguments) const;

    std::string display_;
    std::filesystem::path folder_;
    std::string busAddress_;
    std::string address_;
    ChildProcess bus_;
    ChildProcess conversionServer_;
    ChildProcess daemon_;
};

}  // namespace TestSupport
