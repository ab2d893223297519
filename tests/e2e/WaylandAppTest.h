#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "TestHome.h"
#include "WaylandSession.h"

namespace TestSupport {

inline const char* desktopName(WaylandSession::Desktop desktop)
{
    return desktop == WaylandSession::Desktop::gnome ? "GNOME" : "KDE";
}

// The program under test in a headless Wayland desktop of its own, one per
// test, for each desktop the parameter names: the session, the app to start
// in it, and XAUTHORITY set to XWayland's for the X tools the test runs (as
// it was again afterwards). Skipped where the desktop cannot run.
class WaylandAppTest : public ::testing::TestWithParam<WaylandSession::Desktop> {
protected:
    using Desktop = WaylandSession::Desktop;

    void SetUp() override
    {
        if (const auto missing = WaylandSession::missingPrograms(GetParam()); !missing.empty()) {
            GTEST_SKIP() << desktopName(GetParam()) << "'s session cannot run here; missing:\n" << missing;
        }
        session.emplace(home, GetParam());
        if (const char* previous = std::getenv("XAUTHORITY")) {
            previousAuthority = previous;
        }
        for (const auto& [variable, value] : session->environment()) {
            if (variable == "XAUTHORITY" && value != unsetVariable) {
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

    // What the app, the compositor and the services of the session's bus
    // wrote, for failure messages.
    std::string describe()
    {
        return "app output:\n" + app->output() + "\ncompositor output:\n" + session->log() + "\nbus output:\n" +
               session->busLog();
    }

    // A window of ours on screen with exactly this size (the clipboard
    // panel is 380 × 420).
    std::optional<WindowInfo> shownWindowSized(int width, int height)
    {
        for (const auto& info : app->rootChildren()) {
            if (info.state.viewable && info.geometry.width == width && info.geometry.height == height) {
                return info;
            }
        }
        return std::nullopt;
    }

    TestHome home;
    std::optional<WaylandSession> session;
    std::optional<AppUnderTest> app;
    std::optional<std::string> previousAuthority;
};

}  // namespace TestSupport
