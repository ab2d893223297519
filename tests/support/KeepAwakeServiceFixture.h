#pragma once

// The keep-awake service in a home of the test's own, over a scripted helper
// that counts as installed and on the fake clock, with the border's states as
// the service announced them. What the service's tests and its card's tests
// share.
#include <chrono>
#include <vector>

#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Core/Power/PowerHelperClient.h"
#include "FakeClock.h"
#include "Platform/Preferences.h"
#include "ScriptedHelperConnection.h"
#include "TestHome.h"

namespace TestSupport {

class KeepAwakeServiceFixture : public TestHomeFixture {
protected:
    void SetUp() override
    {
        service.signalAwakeBorderVisibilityChanged().connect([this](bool visible) { borderStates.push_back(visible); });
    }

    FakeClock clock;
    ScriptedHelperConnection connection;
    // Files that exist stand for an installed helper, so a failed connection
    // is tried once more rather than reported as a missing installation.
    PowerHelperInstallation installation{home.configHome(), home.configHome(), home.configHome()};
    PowerHelperClient client{connection, installation, PowerHelperClient::requestTimeout, clock};
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    MacAwakePowerService service{client, preferences, clock};
    std::vector<bool> borderStates;

    // The same service over a helper that never answers: each request ends
    // with the time-out when the fake clock passes its deadline.
    struct HungHelper {
        explicit HungHelper(KeepAwakeServiceFixture& fixture)
            : connection(fixture.clock),
              client(connection, fixture.installation, PowerHelperClient::requestTimeout, fixture.clock),
              service(client, fixture.preferences, fixture.clock)
        {
        }

        HungHelperConnection connection;
        PowerHelperClient client;
        MacAwakePowerService service;
    };
};

}  // namespace TestSupport
