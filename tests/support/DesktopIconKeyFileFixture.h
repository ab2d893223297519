#pragma once

// The desktop-icon service's surroundings on the real gsettings, its key-file
// backend in the test's own config folder, with the other tools and the
// restart ways at their stand-ins and no power helper: what the service's
// tests against the real tools and its card's tests share.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "Core/Power/PowerHelperClient.h"
#include "DesktopIconStubTools.h"
#include "FakeClock.h"
#include "Platform/HelperConnection.h"
#include "Platform/Preferences.h"
#include "TestHome.h"

namespace TestSupport {

// A power helper that is not there: every request is answered with a failure,
// and counted.
class NoHelperConnection : public Platform::HelperConnection {
public:
    void send(std::vector<std::string>, std::chrono::milliseconds, Completion completion) override
    {
        ++requests;
        completion(std::unexpected(Platform::HelperConnectionError{false, "no helper in this test"}));
    }

    int requests = 0;
};

class DesktopIconKeyFileFixture : public TestHomeFixture {
protected:
    void SetUp() override
    {
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        tools.gsettingsPath = "/usr/bin/gsettings";
    }

    void TearDown() override { unsetenv("GSETTINGS_BACKEND"); }

    DesktopIconStubTools stubs{home.root() / "bin"};
    DesktopIconVisibilityTools tools = stubs.tools();
    NoHelperConnection connection;
    PowerHelperClient helper{connection};
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    FakeClock clock;
};

}  // namespace TestSupport
