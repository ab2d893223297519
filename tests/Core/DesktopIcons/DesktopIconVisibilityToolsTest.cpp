// The desktop-icon service against the real settings tools: gsettings with
// MATE's and Nemo's schemas on the key-file backend in the test's own config
// folder, and xfconf-query against an xfconfd of the test's own on the
// session bus of scripts/test. The restart ways are stand-ins.
#include <cstdlib>

#include <glib.h>
#include <gtest/gtest.h>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "Core/Settings/SettingsSchema.h"
#include "DesktopIconKeyFileFixture.h"
#include "MainLoopSpin.h"
#include "PrivateXfconfDaemon.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Service = DesktopIconVisibilityService;
using TestSupport::spinMainLoopUntil;

// The output of a tool that must succeed.
std::string run(const std::string& program, const std::vector<std::string>& arguments)
{
    // The exit status is checked with EXPECT, so a failed tool marks the test failed but lets it
    // go on, and whatever output came back is still returned.
    const auto result = Service::runCommandResult(program, arguments);
    EXPECT_EQ(result.status, 0) << program << ": " << result.output;
    return result.output;
}

// Fixture for the settings-tool tests. The base DesktopIconKeyFileFixture supplies the members
// used here: preferences, helper, clock, connection, home and tools.
class DesktopIconVisibilityToolsTest : public TestSupport::DesktopIconKeyFileFixture {
protected:
    void SetUp() override
    {
        DesktopIconKeyFileFixture::SetUp();
        // The Xfce case reads and writes the icon style through xfconf-query at this path.
        tools.xfconfQueryPath = "/usr/bin/xfconf-query";
    }

    void TearDown() override
    {
        // This runs after every test and before the base teardown. No test here may reach the
        // helper connection, so any request counts as a failure.
        EXPECT_EQ(connection.requests, 0) << "the first restart way works: the helper is not asked";
        DesktopIconKeyFileFixture::TearDown();
    }

    std::unique_ptr<Service> serviceFor(const std::string& desktop)
    {
        // Each call builds a new service bound to the fixture's preferences, helper and clock. The
        // desktop string ("MATE", "X-Cinnamon" or "XFCE" below) decides which settings tool and
        // keys the service works with.
        return std::make_unique<Service>(Service::Environment{preferences, helper, clock}, desktop, tools);
    }

    void change(Service& service, bool hidden)
    {
        std::optional<Service::ChangeResult> finished;
        service.setDesktopIconsHidden(hidden, [&](Service::ChangeResult r) { finished = std::move(r); });
        // The stand-in pkill "ends" the process: the pause before its restart.
        while (spinMainLoopUntil([&] { return finished.has_value() || clock.pendingCount() > 0; }) &&
               !finished.has_value()) {
            // Whenever the service has a timer pending on the clock rather than a result,
            // advancing by restartPause lets that step fire. The loop ends when a result arrives
            // or when the spin returns false.
            clock.advance(Service::restartPause);
        }
        ASSERT_TRUE(finished.has_value());
        // A result that holds an error stops the test here and prints its description.
        ASSERT_TRUE(finished->has_value()) << finished->error().description();
        // The service also records the chosen state in preferences. The default passed is the
        // opposite value, so a missing key fails this check.
        EXPECT_EQ(preferences.getBool(Settings::desktopIconsHidden.key, !hidden), hidden);
    }

    bool read(Service& service)
    {
        std::optional<Service::StateResult> state;
        service.areDesktopIconsHidden([&](Service::StateResult r) { state = std::move(r); });
        EXPECT_TRUE(spinMainLoopUntil([&] { return state.has_value(); }));
        EXPECT_TRUE(state && state->has_value()) << (state ? state->error().description() : "no answer");
        // Gives false both when no answer came and when the answer was an error, after recording
        // those failures.
        return state && state->value_or(false);
    }

    // Reads the raw store of GLib's key-file backend under the test's config home, so tests can
    // check the stored text and not only what gsettings reports.
    std::string keyFile() const { return TestSupport::readFile(home.configHome() / "glib-2.0/settings/keyfile"); }
};

TEST_F(DesktopIconVisibilityToolsTest, MateStoresFalseToHideAndTrueToShow)
{
    auto service = serviceFor("MATE");
    EXPECT_FALSE(read(*service)) << "the schema's default shows the icons";

    change(*service, true);
    // The entry must sit directly under its group header, which shows that the service wrote
    // MATE's key in its inverted sense.
    EXPECT_NE(keyFile().find("[org/mate/desktop/background]\nshow-desktop-icons=false"), std::string::npos)
        << keyFile();
    EXPECT_EQ(run("/usr/bin/gsettings", {"get", "org.mate.background", "show-desktop-icons"}), "false");
    EXPECT_TRUE(read(*service));

    change(*service, false);
    EXPECT_EQ(run("/usr/bin/gsettings", {"get", "org.mate.background", "show-desktop-icons"}), "true");
    EXPECT_FALSE(read(*service));
}

// The Cinnamon test runs two rounds. The first shows the schema default 'true::false' coming back.
// The second sets 'true::true' by hand before hiding and expects that value back on show, which
// proves the service keeps the replaced layout rather than writing a fixed one.
TEST_F(DesktopIconVisibilityToolsTest, CinnamonHidesWithItsLayoutAndShowsTheLayoutItReplaced)
{
    auto service = serviceFor("X-Cinnamon");
    change(*service, true);
    EXPECT_EQ(run("/usr/bin/gsettings", {"get", "org.nemo.desktop", "desktop-layout"}), "'false::false'");
    change(*service, false);
    EXPECT_EQ(run("/usr/bin/gsettings", {"get", "org.nemo.desktop", "desktop-layout"}), "'true::false'")
        << "the default";

    run("/usr/bin/gsettings", {"set", "org.nemo.desktop", "desktop-layout", "'true::true'"});
    change(*service, true);
    EXPECT_NE(keyFile().find("desktop-layout='false::false'"), std::string::npos) << keyFile();
    EXPECT_TRUE(read(*service));
    change(*service, false);
    EXPECT_EQ(run("/usr/bin/gsettings", {"get", "org.nemo.desktop", "desktop-layout"}), "'true::true'");
    EXPECT_EQ(run("/usr/bin/gsettings", {"get", "org.nemo.desktop", "show-desktop-icons"}), "true")
        << "the key Nemo reads only at login is left alone";
}

TEST_F(DesktopIconVisibilityToolsTest, XfceStoresZeroToHideAndTwoToShow)
{
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus != nullptr && *bus != '\0') << "needs the private session bus of scripts/test";
    // The daemon is created only after the bus check, so xfconf-query talks to an xfconfd of this
    // test's own for the whole test.
    TestSupport::PrivateXfconfDaemon daemon;

    auto service = serviceFor("XFCE");
    EXPECT_FALSE(read(*service)) << "a style never set counts as shown";

    change(*service, true);
    // xfconf-query prints the bare integer: the service writes 0 to hide and 2 to show.
    EXPECT_EQ(run("/usr/bin/xfconf-query", {"-c", "xfce4-desktop", "-p", "/desktop-icons/style"}), "0");
    EXPECT_TRUE(read(*service));

    change(*service, false);
    EXPECT_EQ(run("/usr/bin/xfconf-query", {"-c", "xfce4-desktop", "-p", "/desktop-icons/style"}), "2");
    EXPECT_FALSE(read(*service));
}

}  // namespace
