// The first launch in a session whose desktop portal is installed but not
// running yet: the real quorvelai program on an X server of its own, with a
// session bus that starts a stand-in portal (slow_desktop_portal) from an
// activation file, as a desktop's bus starts the real one. The stand-in
// waits before it takes its name, as the real portal does while it starts
// its desktop backends; the docked window must not wait for it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::PrivateXServer;
using TestSupport::TestHome;

// Long enough that a window shown after the portal answered is plainly
// late, and well inside the 25 s a D-Bus call waits by default, so that a
// launch that waits for the portal does see its answer.
constexpr const char* portalStartSeconds = "10";

class DesktopPortalStartTest : public ::testing::Test {
protected:
    explicit DesktopPortalStartTest(const char* secondsBeforeName = portalStartSeconds)
        : services(TestSupport::makeUniqueFolder(home.root(), "services-")),
          portalLog(home.root() / "portal.log"),
          app(home, xserver.display(), writeActivationFile(services, portalLog, secondsBeforeName))
    {
    }

    static std::filesystem::path writeActivationFile(const std::filesystem::path& folder,
                                                     const std::filesystem::path& log, const char* seconds)
    {
        TestSupport::writeFile(folder / "org.freedesktop.portal.Desktop.service",
                               std::string("[D-BUS Service]\n"
                                           "Name=org.freedesktop.portal.Desktop\n"
                                           "Exec=" QUORVELAI_SLOW_DESKTOP_PORTAL " ") +
                                   log.string() + " " + seconds + "\n");
        return folder;
    }

    // What the stand-in portal has done so far, one word a line.
    std::string portalEvents() const { return TestSupport::readFile(portalLog); }

    static bool holds(const std::string& events, const std::string& word)
    {
        return events.find(word + "\n") != std::string::npos;
    }

    TestHome home;
    PrivateXServer xserver;
    std::filesystem::path services;
    std::filesystem::path portalLog;
    AppUnderTest app;
};

TEST_F(DesktopPortalStartTest, TheDockedWindowIsOnScreenBeforeAStartingPortalAnswers)
{
    app.start();
    const auto window = app.waitForWindow(60s);
    // Read at once: what the portal had done when the window was seen.
    const std::string events = portalEvents();
    ASSERT_TRUE(window) << "the app showed no window; running: " << app.running();
    EXPECT_TRUE(app.windowState(*window).viewable);
    EXPECT_FALSE(holds(events, "owned")) << "the window came only once the portal had started:\n" << events;
    EXPECT_FALSE(holds(events, "inhibit-read")) << "the launch read the portal's properties first:\n" << events;
}

class RunningDesktopPortalTest : public DesktopPortalStartTest {
protected:
    RunningDesktopPortalTest() : DesktopPortalStartTest("0") {}
};

// Only a portal that is still starting is left alone: one that already runs
// is found as before (GTK reads its Inhibit interface at start-up).
TEST_F(RunningDesktopPortalTest, ARunningPortalIsStillFoundAtStartUp)
{
    const auto started = TestSupport::runCommand(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.StartServiceByName", "org.freedesktop.portal.Desktop", "0"},
        {{"DBUS_SESSION_BUS_ADDRESS", app.sessionBusAddress()}});
    ASSERT_TRUE(started.succeeded()) << started.standardError;
    ASSERT_TRUE(TestSupport::pollUntil([&] { return holds(portalEvents(), "owned"); })) << portalEvents();

    app.start();
    ASSERT_TRUE(app.waitForWindow(60s)) << "the app showed no window; running: " << app.running();
    EXPECT_TRUE(TestSupport::pollUntil([&] { return holds(portalEvents(), "inhibit-read"); }, 20s)) << portalEvents();
}

}  // namespace
