// The real program started in headless Wayland desktops (GNOME's gnome-shell
// and KDE's kwin_wayland, each with XWayland) the way a launcher starts it:
// WAYLAND_DISPLAY, DISPLAY and the session's bus set, no GDK_BACKEND.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppUnderTest.h"
#include "CompositorPointer.h"
#include "ImageFixtures.h"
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

    // The compositor's own pointer into the strip brings the window back.
    TestSupport::CompositorPointer pointer(*session);
    pointer.moveTo(960, 900);
    pointer.moveTo(960, 1079);
    EXPECT_TRUE(TestSupport::pollUntil([&] { return app->windowState(*window).viewable; }, 20s)) << describe();
}

// One item of the clipboard history as the index lists it: its text, or the
// types of its payloads where it has none.
struct HistoryItem {
    std::string text;
    std::vector<std::string> types;
};

std::vector<HistoryItem> historyItems(const TestHome& home)
{
    std::ifstream file(home.dataHome() / "quorvelai/ClipboardHistory/index.json");
    const auto index = nlohmann::json::parse(file, nullptr, false);
    std::vector<HistoryItem> items;
    if (!index.is_array()) {
        return items;
    }
    for (const auto& entry : index) {
        HistoryItem item{.text = entry.value("previewText", ""), .types = {}};
        for (const auto& payload : entry.value("payloads", nlohmann::json::array())) {
            item.types.push_back(payload.value("pasteboardType", ""));
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::string describeHistory(const TestHome& home)
{
    std::string text = "history:";
    for (const auto& item : historyItems(home)) {
        text += "\n  \"" + item.text + "\"";
        for (const auto& type : item.types) {
            text += " " + type;
        }
    }
    return text;
}

class NativeCopyTest : public WaylandSessionTest {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/wl-copy", X_OK) != 0) {
            GTEST_SKIP() << "wl-copy (wl-clipboard) is not installed";
        }
        WaylandSessionTest::SetUp();
    }

    // Starts the app with its clipboard history on, docked and at rest.
    void startWithHistory()
    {
        // The first launch's notice is a window of its own that takes the focus.
        home.writePreferences(
            "GlobalShortcutPreference.functionKeyPanelEnabled=true\nWaylandSessionNoticeShown=true\n");
        app->start({}, session->environment());
        window = app->waitForWindow(60s);
        ASSERT_TRUE(window) << "no window; " << describe();
        ASSERT_TRUE(app->waitForWindowAtRest(*window)) << describe();
    }

    // A copy in the desktop's own (native Wayland) client: wl-copy stays in
    // the foreground as the clipboard's owner until the next copy replaces it.
    void copyInNativeClient(const std::vector<std::string>& arguments, const std::string& shellInput = "")
    {
        std::string command = "exec wl-copy --foreground";
        for (const auto& argument : arguments) {
            command += " '" + argument + "'";
        }
        owners.emplace_back(TestSupport::ChildLaunch{.arguments = {"sh", "-c", command + shellInput},
                                                     .environment = session->environment()});
    }

    // A native application takes the focus, as when the user copies in it:
    // the dock slides out.
    void focusNativeWindow()
    {
        owners.emplace_back(TestSupport::ChildLaunch{
            .arguments = {QUORVELAI_NATIVE_WAYLAND_WINDOW, "ネイティブのアプリ"}, .environment = session->environment()});
        ASSERT_TRUE(TestSupport::pollUntil([&] { return !app->windowState(*window).viewable; }, 30s))
            << "the native window did not take the focus; " << describe();
    }

    bool listed(const std::string& text)
    {
        return std::ranges::any_of(historyItems(home), [&](const HistoryItem& item) { return item.text == text; });
    }

    std::optional<TestSupport::WindowId> window;
    std::vector<TestSupport::ChildProcess> owners;
};

// On GNOME mutter hands every native copy on to X11 at once.
TEST_P(NativeCopyTest, ACopyInANativeClientReachesTheHistory)
{
    // The headless seat gets its keyboard and pointer from the remote desktop
    // session; wl-copy sets the clipboard once its window has the keyboard,
    // which mutter gives it after a click on the desktop.
    TestSupport::CompositorPointer input(*session);
    startWithHistory();
    input.moveTo(200, 200);
    input.click();

    const std::string text = "ネイティブのコピー";
    copyInNativeClient({text});
    EXPECT_TRUE(TestSupport::pollUntil([&] { return listed(text); }, 30s))
        << "\"" << text << "\" is not in the history; " << describeHistory(home) << "\n" << describe();
}

// KWin hands a native copy on to X11 only while or when an X11 window has
// the focus, and then only the last one: there every copy made while a
// native window has the focus comes through the compositor's data-control
// protocol, at once and once, with the history's rules.
// (mutter offers no data-control protocol: there its copies come through X11.)
class DataControlCopyTest : public NativeCopyTest {};

TEST_P(DataControlCopyTest, EveryCopyInANativeClientReachesTheHistoryOnce)
{
    startWithHistory();
    ASSERT_NO_FATAL_FAILURE(focusNativeWindow());
    // Several copies in a row, each captured before the next, none by a
    // focus change.
    for (const std::string text : {"ネイティブのコピー 1", "ネイティブのコピー 2", "ネイティブのコピー 3"}) {
        copyInNativeClient({text});
        ASSERT_TRUE(TestSupport::pollUntil([&] { return listed(text); }, 30s))
            << "\"" << text << "\" is not in the history; " << describeHistory(home) << "\n" << describe();
    }

    // A password manager's copy is left out, then a picture is kept once.
    copyInNativeClient({"--type", "x-kde-passwordManagerHint", "secret"});
    // Long enough for the history to look at it on its own, not as part of a
    // burst with the next copy.
    std::this_thread::sleep_for(2s);
    const auto picture = home.root() / "copied.png";
    {
        std::ofstream(picture, std::ios::binary) << TestSupport::pngOf(16, 8, {250, 10, 10, 255});
    }
    copyInNativeClient({"--type", "image/png"}, " < '" + picture.string() + "'");
    const auto pictures = [&] {
        return std::ranges::count_if(historyItems(home), [](const HistoryItem& item) {
            return std::ranges::find(item.types, "image/png") != item.types.end();
        });
    };
    ASSERT_TRUE(TestSupport::pollUntil([&] { return pictures() == 1; }, 30s))
        << "the picture is not in the history; " << describeHistory(home) << "\n" << describe();

    // The dock back in front (a second launch) lets KWin hand the copy to
    // X11 as well: still one picture, and nothing of the password's.
    const auto second = app->launchSecondInstance();
    ASSERT_TRUE(second && second->exitedWith(0)) << describe();
    ASSERT_TRUE(TestSupport::pollUntil([&] { return app->windowState(*window).viewable; }, 30s)) << describe();
    std::this_thread::sleep_for(3s);  // time for a second capture to show, were there one
    EXPECT_EQ(pictures(), 1) << describeHistory(home);
    EXPECT_EQ(historyItems(home).size(), 4u) << describeHistory(home);
    for (const auto& item : historyItems(home)) {
        EXPECT_EQ(std::ranges::find(item.types, "x-kde-passwordManagerHint"), item.types.end())
            << describeHistory(home);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandSessionTest, ::testing::Values(Desktop::gnome, Desktop::kde),
                         [](const auto& info) { return std::string(name(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, NativeCopyTest, ::testing::Values(Desktop::gnome, Desktop::kde),
                         [](const auto& info) { return std::string(name(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, DataControlCopyTest, ::testing::Values(Desktop::kde),
                         [](const auto& info) { return std::string(name(info.param)); });

}  // namespace
