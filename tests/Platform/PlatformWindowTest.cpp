// The GTK window handle on a private X server: the frame it is given is the
// window's X geometry whatever its content asks for, and its focus queries
// follow the X server's input focus and the window manager's active window.
#include <chrono>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include <gdkmm/screen.h>
#include <gtkmm/window.h>

#include "MainLoopSpin.h"
#include "OpenedDisplay.h"
#include "Platform/PlatformWindow.h"
#include "Platform/ScreenCoordinates.h"
#include "PrivateXServer.h"

// X11 last: Xlib's macros break glibmm and GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "X11Client.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::OpenedDisplay;
using TestSupport::PrivateXServer;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// Content that asks for far more room than any frame gives it, the way a web
// view asks for its page's size.
class OversizedContent : public Gtk::Widget {
public:
    OversizedContent() { set_has_window(false); }

protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override
    {
        minimum = 10;
        natural = 3000;
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override
    {
        minimum = 10;
        natural = 6000;
    }
};

class PlatformWindowTest : public ::testing::Test {
protected:
    PlatformWindowTest() : display(xserver.display()), client(TestSupport::openXConnection(xserver.display()))
    {
        window.set_screen(Glib::wrap(gdk_display_get_default_screen(display.get()), true));
        window.add(content);
        content.show();
        handle = Platform::PlatformWindow::wrap(window);
        handle->applyPanelStyle(Platform::WindowLevel::floating);
    }

    ~PlatformWindowTest() override { XCloseDisplay(client); }

    void showAt(const Platform::Rect& frame)
    {
        handle->setFrame(frame);
        window.show();
        if (!spinMainLoopUntil([this] { return window.get_mapped(); })) {
            throw std::runtime_error("the window was never mapped");
        }
        const bool viewable = spinMainLoopUntil([this] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(client, xid(), &attributes) && attributes.map_state == IsViewable;
        });
        if (!viewable) {
            throw std::runtime_error("the window never became viewable");
        }
    }

    ::Window xid() { return gdk_x11_window_get_xid(window.get_window()->gobj()); }

    // The window's geometry as another client sees it.
    Platform::PixelRect xGeometry()
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(client, xid(), &attributes);
        return {attributes.x, attributes.y, attributes.width, attributes.height};
    }

    // True when the X geometry settles at `expected` and stays there a while.
    ::testing::AssertionResult staysAt(const Platform::Rect& frame)
    {
        const auto expected = Platform::ScreenCoordinates::toX11(frame);
        const auto matches = [&] {
            display.processEvents();
            const auto actual = xGeometry();
            return actual.x == expected.x && actual.y == expected.y && actual.width == expected.width &&
                   actual.height == expected.height;
        };
        if (!spinMainLoopUntil(matches, 5s) || (spinMainLoopFor(500ms), !matches())) {
            const auto actual = xGeometry();
            return ::testing::AssertionFailure()
                   << "at " << actual.width << "x" << actual.height << "+" << actual.x << "+" << actual.y << ", not "
                   << expected.width << "x" << expected.height << "+" << expected.x << "+" << expected.y;
        }
        return ::testing::AssertionSuccess();
    }

    PrivateXServer xserver;
    OpenedDisplay display;
    Display* client;
    OversizedContent content;
    Gtk::Window window;
    std::unique_ptr<Platform::PlatformWindow> handle;
};

TEST_F(PlatformWindowTest, TheFrameAloneSizesTheWindowWhateverItsContentAsksFor)
{
    const Platform::Rect frames[] = {
        {792, 45, 648, 810},
        {936, 67, 504, 765},  // narrower and shorter than before
        {720, 22, 720, 855},  // wider and taller again
    };
    showAt(frames[0]);
    EXPECT_TRUE(staysAt(frames[0]));
    for (const auto& frame : frames) {
        handle->setFrame(frame);
        EXPECT_TRUE(staysAt(frame));
    }
    content.queue_resize();
    EXPECT_TRUE(staysAt(frames[2])) << "after the content asked again";
}

TEST_F(PlatformWindowTest, FocusQueriesFollowTheInputFocusAndTheActiveWindow)
{
    showAt({792, 45, 648, 810});
    XSync(client, False);

    // Read at once, before GTK has been told of the focus change.
    XSetInputFocus(client, xid(), RevertToPointerRoot, CurrentTime);
    XSync(client, False);
    EXPECT_TRUE(handle->isApplicationKeyWindow());
    XSetInputFocus(client, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(client, False);
    EXPECT_FALSE(handle->isApplicationKeyWindow());

    const Atom activeWindow = XInternAtom(client, "_NET_ACTIVE_WINDOW", False);
    const auto setActive = [&](long window) {
        XChangeProperty(client, DefaultRootWindow(client), activeWindow, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(client, False);
    };
    EXPECT_FALSE(handle->isMain()) << "no window manager names any window";
    setActive(static_cast<long>(xid()));
    EXPECT_TRUE(handle->isMain());
    setActive(static_cast<long>(DefaultRootWindow(client)));
    EXPECT_FALSE(handle->isMain());
}

}  // namespace
