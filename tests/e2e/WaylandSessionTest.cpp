// The real program started in headless Wayland desktops (GNOME's gnome-shell
// and KDE's kwin_wayland, each with XWayland) the way a launcher starts it:
// WAYLAND_DISPLAY, DISPLAY and the session's bus set, no GDK_BACKEND.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "OtherApplication.h"
#include "TestHome.h"
#include "WaylandSession.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::Environment;
using TestSupport::TestHome;
using TestSupport::WaylandSession;
using Desktop = WaylandSession::Desktop;

const char* name(Desktop desktop)
{
    return desktop == Desktop::gnome ? "GNOME" : "KDE";
}

class WaylandSessionTest : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override
    {
        if (const auto missing = WaylandSession::missingPrograms(GetParam()); !missing.empty()) {
            GTEST_SKIP() << name(GetParam()) << "'s session cannot run here; missing:\n" << missing;
        }
        session.emplace(home, GetParam());
        // The X tools the fixture runs (xdotool, xwininfo) need XWayland's authority.
        if (const char* previous = std::getenv("XAUTHORITY")) {
            previousAuthority = previous;
        }
        for (const auto& [variable, value] : session->environment()) {
            if (variable == "XAUTHORITY" && value != TestSupport::unsetVariable) {
                setenv("XAUTHORITY", value.c_str(), 1);
            }
        }
        app.emplace(home, session->display());
    }

    void TearDown() override
    {
        app.reset();
        session.reset();
        if (previousAuthority) {
            setenv("XAUTHORITY", previousAuthority->c_str(), 1);
        } else {
            unsetenv("XAUTHORITY");
        }
    }

    std::string describe()
    {
        return "app output:\n" + app->output() + "\ncompositor output:\n" + session->log();
    }

    TestHome home;
    std::optional<WaylandSession> session;
    std::optional<AppUnderTest> app;
    std::optional<std::string> previousAuthority;
};

TEST_P(WaylandSessionTest, StartsOnXWaylandAndDocksAtTheRightEdge)
{
    app->start({}, session->environment());
    const auto window = app->waitForWindow(60s);
    ASSERT_TRUE(window) << "no window; " << describe();
    const auto geometry = app->waitForWindowAtRest(*window);
    ASSERT_TRUE(geometry) << describe();
    // The virtual monitor is 1920 wide: the docked window ends at its right edge.
    EXPECT_EQ(geometry->x + geometry->width, 1920) << *geometry;
    EXPECT_GT(geometry->height, 500) << *geometry;
    EXPECT_TRUE(app->running()) << describe();

    // Once, at the first launch in the session: what works there and what cannot.
    const bool noticeShown = TestSupport::pollUntil(
        [&] {
            return !app->runOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "Waylandセッションで起動しました"})
                        .standardOutput.empty();
        },
        30s);
    EXPECT_TRUE(noticeShown) << describe();
    std::ifstream settings(home.configHome() / "quorvelai/quorvelai.conf");
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE(text.str().find("WaylandSessionNoticeShown=true"), std::string::npos) << text.str();
}

TEST_P(WaylandSessionTest, WithoutAnXDisplayEndsWithStatusOneAndSaysWhy)
{
    Environment environment = session->environment();
    environment.emplace_back("DISPLAY", TestSupport::unsetVariable);
    std::erase_if(environment, [](const auto& entry) { return entry.first == "DISPLAY" && entry.second != TestSupport::unsetVariable; });
    app->start({}, environment);
    const auto exit = app->waitForExit(30s);
    ASSERT_TRUE(exit) << "still running; " << describe();
    EXPECT_TRUE(exit->exitedWith(1)) << *exit << "\n" << describe();
    EXPECT_NE(app->output().find("XWaylandがありません"), std::string::npos) << describe();
}

// Collapsed, the dock leaves a strip along the bottom edge. A compositor gives
// the pointer only to windows it draws, so there the strip is a drawn,
// transparent override-redirect window, not an input-only one.
TEST_P(WaylandSessionTest, TheBottomStripIsADrawnWindowThatThePointerRestoresTheDockFrom)
{
    app->start({}, session->environment());
    const auto window = app->waitForWindow(60s);
    ASSERT_TRUE(window) << "no window; " << describe();
    ASSERT_TRUE(app->waitForWindowAtRest(*window)) << describe();

    // A second launch (the launcher's icon) collapses the shown window.
    const auto second = app->launchSecondInstance();
    ASSERT_TRUE(second && second->exitedWith(0)) << describe();
    std::optional<TestSupport::WindowInfo> strip;
    const bool collapsed = TestSupport::pollUntil(
        [&] {
            for (const auto& info : app->rootChildren()) {
                if (info.overrideRedirect && info.state.viewable && info.geometry.height == 2 &&
                    info.geometry.y == 1078) {
                    strip = info;
                }
            }
            return strip.has_value() && !app->windowState(*window).viewable;
        },
        30s);
    ASSERT_TRUE(collapsed) << "the dock did not collapse with its strip; " << describe();
    EXPECT_FALSE(strip->inputOnly) << *strip;
    EXPECT_EQ(strip->geometry, (TestSupport::WindowGeometry{192, 1078, 1536, 2})) << *strip;

    // The pointer into the strip brings the window back.
    TestSupport::OtherApplication pointer(session->display());
    pointer.moveTo(960, 900);
    pointer.moveTo(960, 1079);
    EXPECT_TRUE(TestSupport::pollUntil([&] { return app->windowState(*window).viewable; }, 20s)) << describe();
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandSessionTest, ::testing::Values(Desktop::gnome, Desktop::kde),
                         [](const auto& info) { return std::string(name(info.param)); });

}  // namespace
