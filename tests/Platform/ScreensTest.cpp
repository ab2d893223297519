// Monitors and the pointer of real X servers, read back in the product's
// coordinates (origin at the bottom left of the primary monitor, y up).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include "DisplaySettings.h"
#include "FakeInput.h"
#include "MainLoopSpin.h"
#include "OpenedDisplay.h"
#include "Platform/Screens.h"
#include "PrivateXServer.h"

// X11 last: Xlib's macros break glibmm and GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "X11Client.h"

namespace Platform {

std::ostream& operator<<(std::ostream& out, const Rect& rect)
{
    return out << "(" << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height << ")";
}

std::ostream& operator<<(std::ostream& out, const Point& point)
{
    return out << "(" << point.x << ", " << point.y << ")";
}

std::ostream& operator<<(std::ostream& out, const Screen& screen)
{
    return out << screen.identifier << " frame " << screen.frame << " visible " << screen.visibleFrame;
}

}  // namespace Platform

namespace {

using namespace std::chrono_literals;
using Platform::Point;
using Platform::Rect;
using Platform::Screen;
using Platform::Screens;
using TestSupport::spinMainLoopUntil;

using TestSupport::DisplaySettings;
using TestSupport::FakeInput;
using TestSupport::OpenedDisplay;

// Xorg with the dummy video driver, as PrivateXServer starts it for a second
// monitor, but with monitors of different heights (the shared fixture makes
// both the same size): DUMMY0, 1440x900 and primary, with DUMMY1, 1280x1024,
// to its right, their top edges aligned.
class DummyDriverXServer {
public:
    DummyDriverXServer()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvelai-xorg-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder_ = pattern;
        std::filesystem::create_directories(folder_ / "xorg.conf.d");
        std::ofstream(folder_ / "xorg.conf") << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "left"
  Option "Monitor-DUMMY1" "right"
EndSection
Section "Monitor"
  Identifier "left"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1440x900" 106.50 1440 1528 1672 1904 900 903 909 934 -hsync +vsync
  Option "PreferredMode" "1440x900"
  Option "Primary" "true"
EndSection
Section "Monitor"
  Identifier "right"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
  Option "PreferredMode" "1280x1024"
  Option "RightOf" "left"
  Option "Enable" "true"
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2720 1024
  EndSubSection
EndSection
)";
        server_ = TestSupport::ChildProcess({
            .arguments = {"Xorg", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts",
                          "-config", (folder_ / "xorg.conf").string(), "-configdir", (folder_ / "xorg.conf.d").string(),
                          "-logfile", (folder_ / "Xorg.log").string()},
            .outputFile = folder_ / "Xorg.out",
            .readyDescriptor = 3,
        });
        const auto number = server_.readReadyLine(30s);
        if (!number || number->empty()) {
            server_.stop();
            throw std::runtime_error("Xorg with the dummy driver did not start; see " + folder_.string());
        }
        display_ = ":" + *number;
    }

    ~DummyDriverXServer()
    {
        server_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::string& display() const { return display_; }

private:
    std::filesystem::path folder_;
    TestSupport::ChildProcess server_;
    std::string display_;
};

// A panel of another client: a dock window reserving a strip at one edge
// of the screen, which the window manager leaves out of the work area.
class Panel {
public:
    enum class Edge { top, bottom };

    Panel(const std::string& displayName, Edge edge, int thickness, int screenWidth, int screenHeight)
        : display_(TestSupport::openXConnection(displayName))
    {
        const int y = edge == Edge::top ? 0 : screenHeight - thickness;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, y, screenWidth, thickness, 0, 0, 0);
        const Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
        // left, right, top, bottom, then the start and end of each strip
        long strut[12] = {};
        if (edge == Edge::top) {
            strut[2] = thickness;
            strut[9] = screenWidth - 1;
        } else {
            strut[3] = thickness;
            strut[11] = screenWidth - 1;
        }
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }

    ~Panel()
    {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

private:
    Display* display_;
    Window window_;
};

TEST(ScreensTest, SharedDisplayIsOneFullMonitorAndContainsOnlyItsOwnPoints)
{
    Screens& screens = Screens::system();
    const auto all = screens.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].frame, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(all[0].visibleFrame, all[0].frame) << "no panels on the test display";
    EXPECT_FALSE(all[0].identifier.empty());
    EXPECT_EQ(screens.main(), all[0]);

    struct Case {
        Point point;
        bool inside;
    };
    const Case cases[] = {
        {{0, 0}, true},           // bottom left corner
        {{720, 450}, true},       // middle
        {{1439.5, 899.5}, true},  // just inside the top right corner
        {{1440, 450}, false},     // the right edge belongs to the next monitor
        {{720, 900}, false},      // the top edge too
        {{-1, 450}, false},      {{720, -0.5}, false},
    };
    for (const auto& [point, inside] : cases) {
        EXPECT_EQ(screens.containing(point).has_value(), inside) << point;
    }
}

// GDK honours _NET_WORKAREA only where a window manager announces it (on a
// bare X server it reports the whole monitor), so the work area is checked
// under openbox, which derives it from the panels' struts.
TEST(ScreensTest, VisibleFrameLeavesOutPanelsAndFollowsTheirChanges)
{
    TestSupport::PrivateXServer server({.windowManager = true});
    OpenedDisplay display(server.display());
    const auto screens = Screens::forDisplay(display.get());
    std::vector<std::vector<Screen>> seen;  // what listeners read when told
    screens->signalChanged().connect([&] { seen.push_back(screens->all()); });

    const Rect full{0, 0, 1440, 900};
    ASSERT_EQ(screens->all().size(), 1u);
    ASSERT_EQ(screens->all()[0].visibleFrame, full);

    struct Case {
        Panel::Edge edge;
        int thickness;
        Rect visible;  // y flips: a top panel shortens the frame from above
    };
    const Case cases[] = {
        {Panel::Edge::top, 25, {0, 0, 1440, 875}},
        {Panel::Edge::bottom, 40, {0, 40, 1440, 860}},
    };
    for (const auto& [edge, thickness, visible] : cases) {
        SCOPED_TRACE(testing::Message() << "panel of " << thickness << " px");
        seen.clear();
        {
            Panel panel(server.display(), edge, thickness, 1440, 900);
            ASSERT_TRUE(spinMainLoopUntil([&] {
                return !seen.empty() && seen.back().size() == 1 && seen.back()[0].visibleFrame == visible;
            })) << "last seen: "
                << (seen.empty() ? Screen{} : seen.back().front());
            EXPECT_EQ(screens->all()[0].frame, full);
            seen.clear();
        }
        ASSERT_TRUE(spinMainLoopUntil([&] { return !seen.empty() && seen.back()[0].visibleFrame == full; }))
            << "the work area did not come back when the panel went";
    }
}

TEST(ScreensTest, SecondMonitorOfAnotherHeightFlipsAgainstThePrimaryBottomEdge)
{
    DummyDriverXServer server;
    OpenedDisplay display(server.display());
    DisplaySettings settings(server.display());
    const auto screens = Screens::forDisplay(display.get());
    const auto pointer = Platform::Pointer::forDisplay(display.get());
    std::vector<std::vector<Screen>> seen;
    screens->signalChanged().connect([&] { seen.push_back(screens->all()); });

    // X11: primary 1440x900 at (0, 0), the second 1280x1024 at (1440, 0):
    // its bottom edge is 124 px below the primary's.
    const auto all = screens->all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].frame, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(all[1].frame, (Rect{1440, -124, 1280, 1024}));
    EXPECT_EQ(all[1].visibleFrame, all[1].frame);
    EXPECT_NE(all[0].identifier, all[1].identifier);
    EXPECT_EQ(screens->main(), all[0]);

    struct Case {
        Point point;
        std::optional<Screen> screen;
    };
    const Case cases[] = {
        {{100, 100}, all[0]},      {{1439, 899}, all[0]},      {{1440, 0}, all[1]}, {{1500, -100}, all[1]},
        {{2000, 899.5}, all[1]},   {{100, -10}, std::nullopt},  // below the primary, left of the second
        {{2720, 0}, std::nullopt},
    };
    for (const auto& [point, screen] : cases) {
        EXPECT_EQ(screens->containing(point), screen) << point;
    }

    FakeInput input(server.display());
    input.moveTo(1500, 1000);
    EXPECT_EQ(pointer->location(), (Point{1500, -100}));

    // A new primary monitor moves the origin to its bottom left corner and
    // goes first.
    settings.makePrimary("DUMMY1");
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return !seen.empty() && seen.back().front().identifier == all[1].identifier; }));
    const auto swapped = seen.back();
    ASSERT_EQ(swapped.size(), 2u);
    EXPECT_EQ(swapped[0].frame, (Rect{1440, 0, 1280, 1024}));
    EXPECT_EQ(swapped[1].frame, (Rect{0, 124, 1440, 900}));
    EXPECT_EQ(swapped[1].identifier, all[0].identifier);
    EXPECT_EQ(pointer->location(), (Point{1500, 24}));

    seen.clear();
    settings.switchOff("DUMMY1");
    ASSERT_TRUE(spinMainLoopUntil([&] { return !seen.empty() && seen.back().size() == 1; }))
        << "no change reported for the removed monitor";
    EXPECT_EQ(seen.back()[0].identifier, all[0].identifier);
    EXPECT_EQ(seen.back()[0].frame, (Rect{0, 0, 1440, 900}));
}

TEST(PointerTest, LocationIsInProductCoordinatesAndOnlyRealButtonsCountAsHeld)
{
    TestSupport::PrivateXServer server;
    OpenedDisplay display(server.display());
    const auto pointer = Platform::Pointer::forDisplay(display.get());
    FakeInput input(server.display());

    input.moveTo(100, 800);
    EXPECT_EQ(pointer->location(), (Point{100, 100}));
    input.moveTo(1439, 0);
    EXPECT_EQ(pointer->location(), (Point{1439, 900}));

    EXPECT_FALSE(pointer->isAnyButtonPressed());
    struct Case {
        unsigned button;
        bool counts;
    };
    // 1 to 3: left, middle, right; 4 to 7: the wheel; 8 and 9: back, forward.
    const Case cases[] = {{1, true},  {2, true},  {3, true}, {4, false}, {5, false},
                          {6, false}, {7, false}, {8, true}, {9, true}};
    for (const auto& [button, counts] : cases) {
        SCOPED_TRACE(testing::Message() << "button " << button);
        input.pressButton(button);
        EXPECT_EQ(pointer->isAnyButtonPressed(), counts);
        input.releaseButton(button);
        EXPECT_FALSE(pointer->isAnyButtonPressed());
    }
    // Two held at once, released one by one.
    input.pressButton(1);
    input.pressButton(3);
    input.releaseButton(1);
    EXPECT_TRUE(pointer->isAnyButtonPressed());
    input.releaseButton(3);
    EXPECT_FALSE(pointer->isAnyButtonPressed());
}

}  // namespace
