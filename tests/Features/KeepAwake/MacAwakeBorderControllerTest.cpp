// The keep-awake border on two monitors: one popup per monitor over its work
// area, showing only the frame (the desktop beneath stays visible without a
// compositor), letting every click through, and following the monitors while
// shown.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gtkmm/window.h>

#include "DisplaySettings.h"
#include "FakeInput.h"
#include "Features/KeepAwake/MacAwakeBorderController.h"
#include "MainLoopSpin.h"
#include "OwnDisplayRun.h"
#include "Platform/Screens.h"
#include "PrivateXServer.h"

// X11 last: Xlib's macros break glibmm and GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include "X11Client.h"

namespace Platform {

std::ostream& operator<<(std::ostream& out, const Rect& rect)
{
    return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

}  // namespace Platform

namespace {

using namespace std::chrono_literals;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

const TestSupport::OwnDisplayRun ownDisplay("QUORVELAI_AWAKE_BORDER_TEST_OWN_DISPLAY");

// A window's place on the X server, in root coordinates (y downwards).
using XGeometry = Platform::Rect;

constexpr unsigned long desktopColor = 0x3465a4;
constexpr unsigned long borderColor = 0xe01b24;

// Another client's window over the whole root, as a desktop would be,
// counting the button presses that reach it.
class DesktopWindow {
public:
    explicit DesktopWindow(Display* display) : display_(display)
    {
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, DisplayWidth(display_, screen),
                                      DisplayHeight(display_, screen), 0, 0, desktopColor);
        XSelectInput(display_, window_, ButtonPressMask | ExposureMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~DesktopWindow() { XDestroyWindow(display_, window_); }

    ::Window id() const { return window_; }

    // The presses that reached the window since the last call, as root
    // coordinates.
    std::vector<std::pair<int, int>> takePresses()
    {
        std::vector<std::pair<int, int>> presses;
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonPress) {
                presses.emplace_back(event.xbutton.x_root, event.xbutton.y_root);
            }
        }
        return presses;
    }

private:
    Display* display_;
    ::Window window_;
};

class MacAwakeBorderTest : public ::testing::Test {
protected:
    MacAwakeBorderTest() : client(TestSupport::openXConnection(std::getenv("DISPLAY")))
    {
        screens.signalChanged().connect([this] { ++screenChanges; });
    }
    ~MacAwakeBorderTest() override { XCloseDisplay(client); }

    void SetUp() override { ASSERT_TRUE(ownDisplay.isChild()) << "runs only as a child on a private display"; }

    ::Window xid(MacAwakeBorderPanel& panel) { return gdk_x11_window_get_xid(panel.window().get_window()->gobj()); }

    // Where the server has the panel, and whether it shows it.
    std::optional<XGeometry> viewableGeometry(MacAwakeBorderPanel& panel)
    {
        if (!panel.window().get_window()) {
            return std::nullopt;
        }
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(client, xid(panel), &attributes) || attributes.map_state != IsViewable) {
            return std::nullopt;
        }
        int x = 0;
        int y = 0;
        ::Window child = None;
        XTranslateCoordinates(client, xid(panel), DefaultRootWindow(client), 0, 0, &x, &y, &child);
        return XGeometry{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                         static_cast<double>(attributes.height)};
    }

    std::vector<std::optional<XGeometry>> panelGeometries()
    {
        std::vector<std::optional<XGeometry>> geometries;
        for (const auto& panel : controller.panels()) {
            geometries.push_back(viewableGeometry(*panel));
        }
        return geometries;
    }

    bool panelsShowAt(const std::vector<XGeometry>& expected)
    {
        return spinMainLoopUntil(
            [&] {
                const auto geometries = panelGeometries();
                if (geometries.size() != expected.size()) {
                    return false;
                }
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    if (geometries[i] != expected[i]) {
                        return false;
                    }
                }
                return true;
            },
            10s);
    }

    unsigned long pixelAt(int x, int y)
    {
        XImage* image = XGetImage(client, DefaultRootWindow(client), x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
        if (image) {
            XDestroyImage(image);
        }
        return pixel;
    }

    // Waits until the monitors' change has reached GDK and the controller.
    void waitForScreenChange(int changesBefore)
    {
        ASSERT_TRUE(spinMainLoopUntil([&] { return screenChanges > changesBefore; }, 10s));
        spinMainLoopFor(300ms);
    }

    Display* client;
    Platform::Screens& screens = Platform::Screens::system();
    MacAwakeBorderController controller{screens};
    int screenChanges = 0;
};

// The cases that need openbox, and those that need a second monitor.
class MacAwakeBorderUnderAWindowManagerTest : public MacAwakeBorderTest {};
class MacAwakeBorderOnTwoMonitorsTest : public MacAwakeBorderTest {};

const XGeometry leftMonitor{0, 0, 1440, 900};
const XGeometry rightMonitor{1440, 0, 1440, 900};

TEST_F(MacAwakeBorderOnTwoMonitorsTest, DISABLED_OneFramePerMonitorThatShowsTheDesktopAndLetsClicksThrough)
{
    ASSERT_EQ(screens.all().size(), 2u);
    DesktopWindow desktop(client);
    TestSupport::FakeInput input;

    controller.setVisible(true);
    ASSERT_TRUE(panelsShowAt({leftMonitor, rightMonitor})) << "one panel over each monitor's work area";
    for (const auto& panel : controller.panels()) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(client, xid(*panel), &attributes);
        EXPECT_TRUE(attributes.override_redirect) << "a popup that no window manager moves or focuses";
        EXPECT_FALSE(panel->window().property_accept_focus());
        int count = -1;
        int ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(client, xid(*panel), ShapeInput, &count, &ordering);
        EXPECT_EQ(count, 0) << "an empty input shape: no click lands on the border";
        if (rectangles != nullptr) {
            XFree(rectangles);
        }
    }

    // Without a compositor the frame is opaque and the rest is not the
    // window's at all: the desktop shows through the middle of each monitor.
    for (const auto& monitor : {leftMonitor, rightMonitor}) {
        SCOPED_TRACE(testing::Message() << "monitor " << monitor);
        const int left = static_cast<int>(monitor.x);
        const int top = static_cast<int>(monitor.y);
        const int middleX = left + static_cast<int>(monitor.width) / 2;
        const int middleY = top + static_cast<int>(monitor.height) / 2;
        EXPECT_TRUE(spinMainLoopUntil([&] { return pixelAt(left + 2, middleY) == borderColor; }, 5s))
            << std::hex << pixelAt(left + 2, middleY);
        EXPECT_EQ(pixelAt(left + static_cast<int>(monitor.width) - 1, top), borderColor);
        EXPECT_EQ(pixelAt(middleX, top + 5), borderColor) << "6 px wide";
        EXPECT_EQ(pixelAt(middleX, top + 6), desktopColor);
        EXPECT_EQ(pixelAt(middleX, middleY), desktopColor);

        // A click in the middle and one on the frame itself reach the desktop.
        desktop.takePresses();
        input.clickAt(middleX, middleY);
        input.clickAt(left + 2, middleY);
        EXPECT_EQ(desktop.takePresses(), (std::vector<std::pair<int, int>>{{middleX, middleY}, {left + 2, middleY}}));
    }

    controller.setVisible(false);
    EXPECT_TRUE(controller.panels().empty());
    EXPECT_FALSE(controller.isShowing());
    EXPECT_TRUE(spinMainLoopUntil([&] { return pixelAt(2, 450) == desktopColor; }, 5s)) << "the frame is gone";
}

TEST_F(MacAwakeBorderOnTwoMonitorsTest, DISABLED_MonitorChangesRebuildTheBorderOnlyWhileItIsShown)
{
    TestSupport::DisplaySettings settings(std::getenv("DISPLAY"));

    // Changes while hidden make nothing.
    int changes = screenChanges;
    settings.makePrimary("DUMMY1");
    waitForScreenChange(changes);
    changes = screenChanges;
    settings.makePrimary("DUMMY0");
    waitForScreenChange(changes);
    EXPECT_TRUE(controller.panels().empty());
    EXPECT_FALSE(controller.isShowing());

    controller.show();
    ASSERT_TRUE(panelsShowAt({leftMonitor, rightMonitor}));
    changes = screenChanges;
    settings.switchOff("DUMMY1");
    waitForScreenChange(changes);
    EXPECT_TRUE(controller.isShowing());
    EXPECT_TRUE(panelsShowAt({leftMonitor})) << "rebuilt for the one monitor left";
}

// Under a window manager, a window opened or raised later stays beneath the
// frame.
TEST_F(MacAwakeBorderUnderAWindowManagerTest, DISABLED_TheFrameStaysAboveWindowsOpenedLater)
{
    controller.show();
    ASSERT_TRUE(panelsShowAt({leftMonitor}));
    ASSERT_TRUE(spinMainLoopUntil([&] { return pixelAt(2, 450) == borderColor; }, 5s));

    DesktopWindow later(client);
    XRaiseWindow(client, later.id());
    XSync(client, False);
    spinMainLoopFor(500ms);
    EXPECT_TRUE(spinMainLoopUntil([&] { return pixelAt(2, 450) == borderColor; }, 5s)) << std::hex << pixelAt(2, 450);
    EXPECT_EQ(pixelAt(720, 450), desktopColor) << "the window is on screen beneath the frame";
}

TEST(MacAwakeBorderControllerTest, UnderAWindowManager)
{
    ownDisplay.runEach("MacAwakeBorderUnderAWindowManagerTest", 120s, {.windowManager = true});
}

TEST(MacAwakeBorderControllerTest, OnTwoMonitors)
{
    ownDisplay.runEach("MacAwakeBorderOnTwoMonitorsTest", 120s, {.secondMonitor = true});
}

}  // namespace
