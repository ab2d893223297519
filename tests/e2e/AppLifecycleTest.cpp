// The application's life from the outside: the real quorvelai program under
// Xvfb, with its own home and session bus, driven and read back through the X
// server. Every test gets a private X server, so no test here shares keyboard
// focus with another.
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::PrivateXServer;
using TestSupport::ProcessExit;
using TestSupport::TestHome;
using TestSupport::WindowId;
using TestSupport::propertyNumbers;

// _MOTIF_WM_HINTS: flags, functions, decorations, ... ; flag 2 means the
// decorations field is given.
bool asksForNoDecorations(const std::string& motifHints)
{
    const auto fields = propertyNumbers(motifHints);
    return fields.size() >= 3 && (fields[0] & 2) != 0 && fields[2] == 0;
}

class AppLifecycleTest : public ::testing::Test {
protected:
    explicit AppLifecycleTest(PrivateXServer::Options options = {}) : xserver(options), app(home, xserver.display()) {}

    // Starts the app and waits for its window; the test fails when none appears.
    WindowId startAndWaitForWindow()
    {
        app.start();
        const auto window = app.waitForWindow();
        if (!window) {
            ADD_FAILURE() << "the app showed no window; it " << appState();
            return 0;
        }
        return *window;
    }

    std::string appState()
    {
        std::ostringstream text;
        if (app.running()) {
            text << "is still running";
        } else {
            text << "has ended, " << *app.waitForExit(0ms);
        }
        return text.str();
    }

    bool waitUntilViewable(WindowId window, bool viewable)
    {
        return TestSupport::pollUntil([&] { return app.windowState(window).viewable == viewable; });
    }

    TestHome home;
    PrivateXServer xserver;
    AppUnderTest app;
};

TEST_F(AppLifecycleTest, StartsWithExactlyOneUndecoratedTopLevelWindow)
{
    const WindowId window = startAndWaitForWindow();
    ASSERT_NE(window, 0u);

    EXPECT_EQ(app.visibleWindows(), std::vector<WindowId>{window});
    EXPECT_NE(app.windowProperty(window, "WM_CLASS").find("\"quorvelai\""), std::string::npos)
        << app.windowProperty(window, "WM_CLASS");
    EXPECT_TRUE(asksForNoDecorations(app.windowProperty(window, "_MOTIF_WM_HINTS")))
        << app.windowProperty(window, "_MOTIF_WM_HINTS");

    // Still one a moment later: no second window follows the first.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(app.visibleWindows(), std::vector<WindowId>{window});
    EXPECT_TRUE(app.running()) << "the app " << appState();
}

TEST_F(AppLifecycleTest, SecondLaunchExitsAndTheRunningInstanceShowsItsWindowAgain)
{
    const WindowId window = startAndWaitForWindow();
    ASSERT_NE(window, 0u);

    ASSERT_TRUE(app.runOnDisplay({"xdotool", "windowunmap", "--sync", std::to_string(window)}).succeeded());
    ASSERT_FALSE(app.windowState(window).viewable);

    EXPECT_EQ(app.launchSecondInstance(), ProcessExit{0});
    EXPECT_TRUE(waitUntilViewable(window, true)) << "the running instance did not show its window again";
    EXPECT_TRUE(app.running()) << "the app " << appState();
}

TEST_F(AppLifecycleTest, CtrlQInTheWindowQuitsWithStatusZero)
{
    const WindowId window = startAndWaitForWindow();
    ASSERT_NE(window, 0u);

    ASSERT_TRUE(app.sendKeys(window, "ctrl+q", AppUnderTest::Focus::focus));
    EXPECT_EQ(app.waitForExit(), ProcessExit{0});
}

class AppTerminationSignalTest : public AppLifecycleTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppTerminationSignalTest, QuitsWithStatusZero)
{
    ASSERT_NE(startAndWaitForWindow(), 0u);

    app.sendSignal(GetParam());
    EXPECT_EQ(app.waitForExit(), ProcessExit{0});
}

INSTANTIATE_TEST_SUITE_P(Signals, AppTerminationSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// Pipes in place of the preferences, the memo file and the history index:
// opening one to read would wait for a writer that never comes, before the
// window shows and before a signal can end the app.
TEST_F(AppLifecycleTest, PipesInPlaceOfItsFilesHoldNeitherTheLaunchNorTheEnd)
{
    const auto preferences = home.configHome() / "quorvelai/quorvelai.conf";
    for (const auto& file : {preferences, home.dataHome() / "quorvelai/quorvelai/memo-tabs.json",
                             home.dataHome() / "quorvelai/ClipboardHistory/index.json"}) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
    }

    ASSERT_NE(startAndWaitForWindow(), 0u);
    app.sendSignal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), ProcessExit{0});
    EXPECT_FALSE(std::filesystem::is_fifo(std::filesystem::symlink_status(preferences)))
        << "the pipe is still where the preferences are written";
}

class AppUnderWindowManagerTest : public AppLifecycleTest {
protected:
    AppUnderWindowManagerTest() : AppLifecycleTest({.windowManager = true}) {}
};

TEST_F(AppUnderWindowManagerTest, ClosingTheWindowHidesItWithoutQuitting)
{
    const WindowId window = startAndWaitForWindow();
    ASSERT_NE(window, 0u);
    // openbox manages it and draws no frame around it.
    std::string extents;
    EXPECT_TRUE(TestSupport::pollUntil([&] {
        extents = app.windowProperty(window, "_NET_FRAME_EXTENTS");
        return !extents.empty();
    })) << "openbox did not manage the window";
    EXPECT_EQ(propertyNumbers(extents), (std::vector<unsigned long>{0, 0, 0, 0})) << extents;

    // The close a task bar asks of the window manager: the manager then sends
    // the window WM_DELETE_WINDOW, as it does for its own Alt+F4. (A first
    // XTest key on a new Xvfb is now and then lost before openbox sees it.)
    ASSERT_TRUE(app.askWindowManagerToClose(window));
    ASSERT_TRUE(waitUntilViewable(window, false))
        << "the window manager's close left the window on screen; active window "
        << app.rootProperty("_NET_ACTIVE_WINDOW") << ", our window " << window << " with state "
        << app.windowProperty(window, "_NET_WM_STATE") << "\n"
        << xserver.logs() << "\n"
        << app.output();
    // Give a wrongly quitting app the time to do it.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(app.running()) << "closing the window quit the app: it " << appState();

    EXPECT_EQ(app.launchSecondInstance(), ProcessExit{0});
    EXPECT_TRUE(waitUntilViewable(window, true)) << "a second launch did not show the window again";
    EXPECT_TRUE(app.running()) << "the app " << appState();
}

}  // namespace
