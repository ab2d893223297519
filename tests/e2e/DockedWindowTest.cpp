// The docked main window from the outside: the real quorvelai program on an X
// server of its own, driven through XTest, xdotool and xprop and read back
// with xwininfo, as a user and the window system see it. Screen 1440x900.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "FakeInput.h"
#include "PrivateXServer.h"
#include "TestHome.h"
// Last: it brings in Xlib, whose macros clash with C++ names.
#include "OtherApplication.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::FakeInput;
using TestSupport::PrivateXServer;
using TestSupport::ProcessExit;
using TestSupport::TestHome;
using TestSupport::WindowGeometry;
using TestSupport::WindowId;
using TestSupport::WindowInfo;
using TestSupport::propertyNumbers;

constexpr int screenWidth = 1440;

// The invisible hot zone: the middle four fifths of the bottom two rows.
constexpr WindowGeometry hotZoneGeometry{.x = 144, .y = 898, .width = 1152, .height = 2};
constexpr int hotZoneX = 720;
constexpr int hotZoneY = 899;
// Open root-window space between the other client's window and ours.
constexpr int openX = 720;
constexpr int openY = 600;
// Inside the other application's window.
constexpr int otherX = 300;
constexpr int otherY = 300;

// How long a window must keep a state to count as keeping it.
constexpr auto settleTime = 1500ms;

// Where the docked window must be: flush at the right edge, vertically centred.
// A half-pixel centre may round either way.
struct DockedFrame {
    int x = 0;
    std::vector<int> ys;
    int width = 0;
    int height = 0;

    bool matches(const WindowGeometry& geometry) const
    {
        return geometry.x == x && geometry.width == width && geometry.height == height &&
               std::ranges::find(ys, geometry.y) != ys.end();
    }
};

std::ostream& operator<<(std::ostream& out, const DockedFrame& frame)
{
    out << frame.width << "x" << frame.height << "+" << frame.x << "+";
    for (std::size_t i = 0; i < frame.ys.size(); ++i) {
        out << (i > 0 ? "|" : "") << frame.ys[i];
    }
    return out;
}

// 0.45 x 0.9 of the screen.
const DockedFrame defaultDockedFrame{.x = 792, .ys = {45}, .width = 648, .height = 810};

using TestSupport::OtherApplication;

// What the app leaves at the screen edges while its window is away: its
// shown override-redirect windows (known by _NET_WM_PID) other than the main
// window.
struct EdgePanels {
    std::vector<WindowInfo> indicators;  // drawn
    std::vector<WindowInfo> hotZones;    // InputOnly
};

std::ostream& operator<<(std::ostream& out, const EdgePanels& panels)
{
    out << "indicators [";
    for (const auto& panel : panels.indicators) {
        out << " " << panel;
    }
    out << " ], hot zones [";
    for (const auto& panel : panels.hotZones) {
        out << " " << panel;
    }
    return out << " ]";
}

class DockedWindowTest : public ::testing::Test {
protected:
    explicit DockedWindowTest(PrivateXServer::Options options = {})
        : xserver(options), app(home, xserver.display()), pointer(xserver.display()), other(xserver.display(), true)
    {
    }

    // Starts the app and waits until its window is shown, docked.
    void startDocked()
    {
        app.start();
        const auto shown = app.waitForWindow();
        ASSERT_TRUE(shown) << "the app showed no window; it " << (app.running() ? "still runs" : "has ended");
        window = *shown;
        ASSERT_TRUE(waitUntilShownDocked()) << "after the start";
    }

    EdgePanels edgePanels() const
    {
        EdgePanels panels;
        for (const auto& child : app.rootChildren()) {
            if (child.id != window && child.state.viewable && child.overrideRedirect && app.ownsWindow(child.id)) {
                (child.inputOnly ? panels.hotZones : panels.indicators).push_back(child);
            }
        }
        return panels;
    }

    std::string describe()
    {
        std::ostringstream text;
        const auto info = app.windowInfo(window);
        text << "\n  main window: ";
        if (info) {
            text << *info;
        } else {
            text << "gone";
        }
        text << "\n  edge panels: " << edgePanels() << "\n  the app " << (app.running() ? "runs" : "has ended");
        return text.str();
    }

    // The main window on screen at its docked frame, with no edge panel left.
    ::testing::AssertionResult waitUntilShownDocked()
    {
        const bool shown = TestSupport::pollUntil([&] {
            const auto info = app.windowInfo(window);
            if (!info || !info->state.viewable || !docked.matches(info->geometry) || !edgePanelsGone()) {
                return false;
            }
            dockedGeometry = info->geometry;
            return true;
        });
        if (shown) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the window is not shown docked at " << docked << ":" << describe();
    }

    // The main window hidden; the indicator at the right edge, beside where
    // the window was and as tall; the hot zone along the bottom edge.
    ::testing::AssertionResult waitUntilCollapsed()
    {
        const bool collapsed = TestSupport::pollUntil([&] {
            if (app.windowState(window).viewable) {
                return false;
            }
            const auto panels = edgePanels();
            if (panels.indicators.size() != 1 || panels.hotZones.size() != 1) {
                return false;
            }
            return panels.indicators[0].geometry == indicatorGeometry() &&
                   panels.hotZones[0].geometry == hotZoneGeometry;
        });
        if (collapsed) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the window did not collapse to the edge panels (indicator " << indicatorGeometry() << ", hot zone "
               << hotZoneGeometry << "):" << describe();
    }

    // True when the window's viewable state stays `viewable` for settleTime.
    ::testing::AssertionResult keepsViewable(bool viewable)
    {
        const auto deadline = std::chrono::steady_clock::now() + settleTime;
        while (std::chrono::steady_clock::now() < deadline) {
            if (app.windowState(window).viewable != viewable) {
                return ::testing::AssertionFailure()
                       << "the window did not stay " << (viewable ? "shown" : "hidden") << ":" << describe();
            }
            std::this_thread::sleep_for(100ms);
        }
        return ::testing::AssertionSuccess();
    }

    // At the right edge, level with the docked window and as tall.
    WindowGeometry indicatorGeometry() const
    {
        return {.x = screenWidth - 2, .y = dockedGeometry.y, .width = 2, .height = dockedGeometry.height};
    }

    void collapseWithOutsideClick()
    {
        pointer.clickAt(otherX, otherY);
        ASSERT_TRUE(waitUntilCollapsed()) << "after a click in the other application's window";
    }

    bool edgePanelsGone() const
    {
        const auto panels = edgePanels();
        return panels.indicators.empty() && panels.hotZones.empty();
    }

    TestHome home;
    PrivateXServer xserver;
    AppUnderTest app;
    // The pointer, driven through XTest; every call returns once the server
    // has carried it out, unless held back.
    FakeInput pointer;
    OtherApplication other;
    DockedFrame docked = defaultDockedFrame;
    WindowGeometry dockedGeometry;  // where the window was last seen docked
    WindowId window = 0;
};

// --- Placement ---------------------------------------------------------------

struct StoredSize {
    const char* name;
    std::string preferences;  // lines of the [General] group
    DockedFrame frame;
};

std::ostream& operator<<(std::ostream& out, const StoredSize& size)
{
    return out << size.name;
}

class DockedWindowSizeTest : public DockedWindowTest, public ::testing::WithParamInterface<StoredSize> {};

// Per stored size: docked where it belongs, collapsed to an indicator of the
// window's height, and back at the same frame from the hot zone.
TEST_P(DockedWindowSizeTest, DocksCollapsesToTheEdgesAndComesBackFromTheHotZone)
{
    home.writePreferences(GetParam().preferences);
    docked = GetParam().frame;
    ASSERT_NO_FATAL_FAILURE(startDocked());

    ASSERT_NO_FATAL_FAILURE(collapseWithOutsideClick());

    pointer.moveTo(openX, openY);
    pointer.moveTo(hotZoneX, hotZoneY);
    EXPECT_TRUE(waitUntilShownDocked()) << "after pointing into the hot zone";
}

INSTANTIATE_TEST_SUITE_P(
    StoredSizes, DockedWindowSizeTest,
    ::testing::Values(StoredSize{"NoStoredKeys", "", defaultDockedFrame},
                      StoredSize{"Narrow035Short085", "windowSize.widthRatio=0.35\nwindowSize.heightRatio=0.85\n",
                                 DockedFrame{.x = 936, .ys = {67, 68}, .width = 504, .height = 765}}),
    [](const ::testing::TestParamInfo<StoredSize>& info) { return std::string(info.param.name); });

// --- The frame against the content ------------------------------------------

// A page far wider and taller than any docked frame: a web view asks for its
// page's size, and nothing of that may reach the window.
constexpr const char* oversizedPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>oversized fixture</title></head>
<body style="margin: 0"><div style="width: 3000px; height: 6000px">oversized page</div></body></html>)HTML";

// Places in the window, from its top-left corner, at the default frame: the
// tabs, and the window-size button and the rows of its card (the card hangs
// from the button, so its rows keep their place at every frame).
struct WindowPoint {
    int x;
    int y;
};
constexpr WindowPoint gptTab{322, 21};
constexpr WindowPoint claudeTab{386, 21};
constexpr WindowPoint geminiTab{459, 21};
constexpr WindowPoint windowSizeButton{26, 21};

struct RatioChoice {
    const char* name;
    WindowPoint row;
    DockedFrame frame;
};

// Width rows, then height rows; each frame assumes the other ratio as chosen
// before it in this order (width 0.45 at the end, then the heights).
const std::vector<RatioChoice> ratioChoices = {
    {"width 50%", {68, 95}, {.x = 720, .ys = {45}, .width = 720, .height = 810}},
    {"width 40%", {68, 159}, {.x = 864, .ys = {45}, .width = 576, .height = 810}},
    {"width 35%", {68, 191}, {.x = 936, .ys = {45}, .width = 504, .height = 810}},
    {"width 30%", {68, 223}, {.x = 1008, .ys = {45}, .width = 432, .height = 810}},
    {"width 45%", {68, 127}, {.x = 792, .ys = {45}, .width = 648, .height = 810}},
    {"height 95%", {68, 285}, {.x = 792, .ys = {22, 23}, .width = 648, .height = 855}},
    {"height 85%", {68, 349}, {.x = 792, .ys = {67, 68}, .width = 648, .height = 765}},
    {"height 90%", {68, 317}, {.x = 792, .ys = {45}, .width = 648, .height = 810}},
};

class DockedWindowFrameTest : public DockedWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    DockedWindowFrameTest() : DockedWindowTest({.windowManager = GetParam()}) {}

    void startWithOversizedPages()
    {
        const auto page = home.root() / "oversized.html";
        std::ofstream(page) << oversizedPage;
        const std::string url = "file://" + page.string();
        app.start(
            {},
            {{"QUORVELAI_CHAT_URL_GPT", url}, {"QUORVELAI_CHAT_URL_CLAUDE", url}, {"QUORVELAI_CHAT_URL_GEMINI", url}});
        const auto shown = app.waitForWindow();
        ASSERT_TRUE(shown) << "the app showed no window";
        window = *shown;
        ASSERT_TRUE(waitUntilShownDocked()) << "after the start";
    }

    void clickInWindow(WindowPoint point) { pointer.clickAt(dockedGeometry.x + point.x, dockedGeometry.y + point.y); }

    // At the docked frame now and still there after the pages had time to
    // load and lay out.
    ::testing::AssertionResult staysDocked()
    {
        if (auto shown = waitUntilShownDocked(); !shown) {
            return shown;
        }
        const auto deadline = std::chrono::steady_clock::now() + settleTime;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto info = app.windowInfo(window);
            if (!info || !docked.matches(info->geometry)) {
                return ::testing::AssertionFailure() << "the window left its frame " << docked << ":" << describe();
            }
            std::this_thread::sleep_for(100ms);
        }
        return ::testing::AssertionSuccess();
    }
};

// The frame comes from the dock alone: oversized pages in every view, every
// tab, a collapse and a restore, and every width and height of the
// window-size card leave the window exactly at the frame the ratios give.
TEST_P(DockedWindowFrameTest, PagesNeverResizeTheWindowAndEveryRatioApplies)
{
    ASSERT_NO_FATAL_FAILURE(startWithOversizedPages());

    for (const WindowPoint tab : {claudeTab, geminiTab, gptTab, geminiTab}) {
        clickInWindow(tab);
        ASSERT_TRUE(staysDocked()) << "after clicking the tab at " << tab.x << ", " << tab.y;
    }
    ASSERT_NO_FATAL_FAILURE(collapseWithOutsideClick());
    ASSERT_EQ(app.launchSecondInstance(), ProcessExit{0});
    ASSERT_TRUE(staysDocked()) << "after the restore";

    for (const auto& choice : ratioChoices) {
        SCOPED_TRACE(choice.name);
        clickInWindow(windowSizeButton);
        std::this_thread::sleep_for(300ms);  // the card opens
        clickInWindow(choice.row);
        docked = choice.frame;
        ASSERT_TRUE(staysDocked());
    }

    // A collapse and a restore keep the last ratio.
    ASSERT_NO_FATAL_FAILURE(collapseWithOutsideClick());
    ASSERT_EQ(app.launchSecondInstance(), ProcessExit{0});
    EXPECT_TRUE(staysDocked()) << "after the last restore";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DockedWindowFrameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Openbox" : "None");
                         });

// --- Collapse triggers -------------------------------------------------------

TEST_F(DockedWindowTest, ClicksOutsideCollapseButWheelTurnsDoNot)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());

    for (const unsigned wheel : {4u, 5u, 6u, 7u}) {
        pointer.clickAt(otherX, otherY, wheel);
    }
    EXPECT_TRUE(keepsViewable(true)) << "after wheel turns outside";

    for (const unsigned button : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(testing::Message() << "button " << button);
        pointer.clickAt(otherX, otherY, button);
        ASSERT_TRUE(waitUntilCollapsed());
        ASSERT_EQ(app.launchSecondInstance(), ProcessExit{0});
        ASSERT_TRUE(waitUntilShownDocked()) << "after a second launch";
    }
}

// The click is judged where it happened, wherever the pointer goes next.
TEST_F(DockedWindowTest, ClickInsideTheWindowDoesNotCollapseItWhenThePointerThenLeaves)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());

    pointer.holdBack();
    pointer.clickAt(1000, 400);
    pointer.moveTo(otherX, otherY);
    pointer.send();
    EXPECT_TRUE(keepsViewable(true)) << "after a click inside the window";
}

TEST_F(DockedWindowTest, DesktopChangeCollapsesTheShownWindow)
{
    const auto setDesktop = [this](int desktop) {
        return xserver
            .run({"xprop", "-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set", "_NET_CURRENT_DESKTOP",
                  std::to_string(desktop)})
            .succeeded();
    };
    ASSERT_TRUE(setDesktop(0));
    ASSERT_NO_FATAL_FAILURE(startDocked());

    ASSERT_TRUE(setDesktop(1));
    ASSERT_TRUE(waitUntilCollapsed()) << "after the desktop changed";

    ASSERT_EQ(app.launchSecondInstance(), ProcessExit{0});
    ASSERT_TRUE(waitUntilShownDocked());
    ASSERT_TRUE(setDesktop(1));
    EXPECT_TRUE(keepsViewable(true)) << "the same desktop set again is no change";
}

TEST_F(DockedWindowTest, SecondLaunchTogglesBetweenShownAndCollapsed)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_EQ(app.launchSecondInstance(), ProcessExit{0});
        ASSERT_TRUE(waitUntilCollapsed()) << "a second launch did not collapse the shown window";
        ASSERT_EQ(app.launchSecondInstance(), ProcessExit{0});
        ASSERT_TRUE(waitUntilShownDocked()) << "a second launch did not restore the collapsed window";
    }
    EXPECT_TRUE(app.running());
}

// --- Restore -----------------------------------------------------------------

// Pressed where the button goes to nobody, or in another application's
// window, which then holds the pointer until the release.
struct HeldButtonStart {
    const char* name;
    int x;
    int y;
};

std::ostream& operator<<(std::ostream& out, const HeldButtonStart& start)
{
    return out << start.name << " (" << start.x << ", " << start.y << ")";
}

class DockedWindowHeldButtonTest : public DockedWindowTest, public ::testing::WithParamInterface<HeldButtonStart> {};

TEST_P(DockedWindowHeldButtonTest, EnteringTheHotZoneWithAButtonHeldRestoresOnlyOnTheNextPlainEntry)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());
    ASSERT_NO_FATAL_FAILURE(collapseWithOutsideClick());

    pointer.holdBack();
    pointer.moveTo(GetParam().x, GetParam().y);
    pointer.pressButton(1);
    pointer.moveTo(hotZoneX, hotZoneY - 20);
    pointer.moveTo(hotZoneX, hotZoneY);
    pointer.moveTo(hotZoneX + 10, hotZoneY);
    pointer.releaseButton(1);
    pointer.send();
    ASSERT_TRUE(keepsViewable(false)) << "entering with a button held restored the window";

    pointer.moveTo(hotZoneX + 20, hotZoneY);  // moving on inside, no button
    EXPECT_TRUE(keepsViewable(false)) << "moving on inside the hot zone restored the window";

    pointer.moveTo(openX, openY);
    pointer.moveTo(hotZoneX, hotZoneY);
    EXPECT_TRUE(waitUntilShownDocked()) << "after leaving and coming back without a button";
}

INSTANTIATE_TEST_SUITE_P(PressedOn, DockedWindowHeldButtonTest,
                         ::testing::Values(HeldButtonStart{"Root", openX, openY},
                                           HeldButtonStart{"OtherApplication", otherX, otherY}),
                         [](const ::testing::TestParamInfo<HeldButtonStart>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DockedWindowTest, ClicksOnTheEdgePanelsRestoreAndTheWindowStaysShown)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());

    // The click that collapses leaves the pointer resting where the hot zone
    // then appears: that is no entry, and the window stays away ...
    pointer.clickAt(hotZoneX, hotZoneY);
    ASSERT_TRUE(waitUntilCollapsed()) << "after a click below the window";
    EXPECT_TRUE(keepsViewable(false)) << "the hot zone appearing under the resting pointer restored the window";

    // ... until the hot zone is clicked; that click is no outside click.
    pointer.click(1);
    ASSERT_TRUE(waitUntilShownDocked()) << "after a click on the hot zone";
    EXPECT_TRUE(keepsViewable(true)) << "after the restoring click on the hot zone";

    ASSERT_NO_FATAL_FAILURE(collapseWithOutsideClick());
    pointer.moveTo(screenWidth - 1, 450);
    EXPECT_TRUE(keepsViewable(false)) << "pointing at the indicator restored the window";
    pointer.click(1);
    ASSERT_TRUE(waitUntilShownDocked()) << "after a click on the indicator";
    EXPECT_TRUE(keepsViewable(true)) << "after the restoring click on the indicator";
}

// --- Under a window manager ----------------------------------------------------

class DockedWindowUnderOpenboxTest : public DockedWindowTest {
protected:
    DockedWindowUnderOpenboxTest() : DockedWindowTest({.windowManager = true}) {}

    // Client windows bottom to top.
    std::vector<unsigned long> stacking() const
    {
        return propertyNumbers(app.rootProperty("_NET_CLIENT_LIST_STACKING"));
    }
    bool isTopMost() const
    {
        const auto order = stacking();
        return !order.empty() && order.back() == window;
    }
    bool isActive() const
    {
        const auto active = propertyNumbers(app.rootProperty("_NET_ACTIVE_WINDOW"));
        return !active.empty() && active.front() == window;
    }
    std::string describeStacking() const
    {
        return "\n  " + app.rootProperty("_NET_CLIENT_LIST_STACKING") + "\n  " +
               app.rootProperty("_NET_ACTIVE_WINDOW") + "\n  ours: " + std::to_string(window) +
               ", other: " + std::to_string(other.window());
    }
};

TEST_F(DockedWindowUnderOpenboxTest, StaysAboveOtherWindowsAndCollapsesWhenAnotherIsActivated)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());
    std::string extents;
    ASSERT_TRUE(TestSupport::pollUntil([&] {
        extents = app.windowProperty(window, "_NET_FRAME_EXTENTS");
        return !extents.empty();
    })) << "openbox did not manage the window";
    EXPECT_EQ(propertyNumbers(extents), (std::vector<unsigned long>{0, 0, 0, 0})) << extents;
    ASSERT_TRUE(TestSupport::pollUntil([&] { return isActive() && isTopMost(); })) << describeStacking();

    // Raised, another application's window still stays below ours.
    ASSERT_TRUE(xserver.run({"xdotool", "windowraise", std::to_string(other.window())}).succeeded());
    EXPECT_TRUE(keepsViewable(true));
    EXPECT_TRUE(isTopMost()) << "another window rose above the docked window:" << describeStacking();
    EXPECT_NE(app.windowProperty(window, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos)
        << app.windowProperty(window, "_NET_WM_STATE");

    ASSERT_TRUE(xserver.run({"xdotool", "windowactivate", "--sync", std::to_string(other.window())}).succeeded());
    ASSERT_TRUE(waitUntilCollapsed()) << "after another window was activated";

    ASSERT_EQ(app.launchSecondInstance(), ProcessExit{0});
    ASSERT_TRUE(waitUntilShownDocked()) << "after a second launch";
    EXPECT_TRUE(TestSupport::pollUntil([&] { return isActive() && isTopMost(); })) << describeStacking();
}

TEST_F(DockedWindowUnderOpenboxTest, CloseButtonCollapsesAndTheHotZoneBringsTheWindowBack)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());

    ASSERT_TRUE(app.sendKeys(window, "alt+F4", AppUnderTest::Focus::activate));
    ASSERT_TRUE(waitUntilCollapsed()) << "after the window manager's close";
    EXPECT_TRUE(app.running());

    pointer.moveTo(openX, openY);
    pointer.moveTo(hotZoneX, hotZoneY);
    EXPECT_TRUE(waitUntilShownDocked()) << "after pointing into the hot zone";
}

}  // namespace
