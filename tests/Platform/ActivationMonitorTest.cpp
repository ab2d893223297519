// Application activation and desktop changes on private X servers: GTK
// windows of ours on a second GDK display, and the windows, focus and root
// properties of another client connection.
#include <chrono>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <gdkmm/screen.h>
#include <gtkmm/window.h>

#include "MainLoopSpin.h"
#include "OpenedDisplay.h"
#include "Platform/AppActivation.h"
#include "PrivateXServer.h"

// X11 last: Xlib's macros break glibmm and GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "X11Client.h"

namespace {

using namespace std::chrono_literals;
using Platform::ActivationMonitor;
using TestSupport::PrivateXServer;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

using TestSupport::OpenedDisplay;

// A GTK window of ours placed on a given GDK display instead of the default one; the constructor
// blocks until it is mapped and throws if it never is.
class OurWindow {
public:
    OurWindow(GdkDisplay* display, const char* title)
    {
        // Moving the window to that display's screen is what puts it on the private server.
        window_.set_screen(Glib::wrap(gdk_display_get_default_screen(display), true));
        window_.set_title(title);
        window_.set_default_size(240, 160);
        window_.show_all();
        // Both conditions are needed, because xid() reads the GDK window.
        if (!spinMainLoopUntil([this] { return window_.get_mapped() && window_.get_window(); })) {
            throw std::runtime_error(std::string("window not mapped: ") + title);
        }
        gdk_display_sync(display);  // the map request has reached the server
    }

    ::Window xid() { return gdk_x11_window_get_xid(window_.get_window()->gobj()); }
    // GTK's own view of whether this window has the focus.
    bool isActive() const { return window_.is_active(); }

private:
    Gtk::Window window_;
};

// Another application: its own connection, its own window, and (where the
// test asks) the root-window properties a window manager would set.
class OtherClient {
public:
    // Opens its own Xlib connection, so its windows belong to a different client than our GDK
    // display.
    explicit OtherClient(const std::string& displayName) : display_(TestSupport::openXConnection(displayName))
    {
        root_ = DefaultRootWindow(display_);
        window_ = XCreateSimpleWindow(display_, root_, 600, 300, 300, 200, 0, 0, 0xffffff);
        XStoreName(display_, window_, "other application");
        XMapWindow(display_, window_);
        XSync(display_, False);
        // Polls until the window is viewable, and throws if it never becomes so.
        if (!waitUntilViewable(window_)) {
            throw std::runtime_error("the other client's window never showed");
        }
    }

    // Closing the connection also ends the client's windows on the server.
    ~OtherClient() { XCloseDisplay(display_); }

    ::Window window() const { return window_; }

    // Polls the window's attributes every 20 ms for up to 10 s; it works for our windows as well,
    // since window ids are valid across connections.
    bool waitUntilViewable(::Window window) const
    {
        return TestSupport::pollUntil(
            [&] {
                XWindowAttributes attributes{};
                return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
            },
            10s, 20ms);
    }

    // Without a window manager: moves the X input focus directly.
    void focus(::Window window) const
    {
        // Syncs so that the focus change has reached the server before the method returns.
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

    // With a window manager: asks it to activate a window, as a pager does.
    void requestActivation(::Window window) const
    {
        // Source indication 2 marks the request as coming from a pager, as EWMH defines it.
        sendToRoot(window, atom("_NET_ACTIVE_WINDOW"), {2, CurrentTime, 0});
    }

    void requestDesktop(long desktop) const { sendToRoot(root_, atom("_NET_CURRENT_DESKTOP"), {desktop, CurrentTime}); }

    // Reads one 32-bit item from a root property; it gives nullopt when the property is missing or
    // has another format or count.
    std::optional<unsigned long> rootCardinal(const char* name) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(display_, root_, atom(name), 0, 1, False, AnyPropertyType, &type, &format, &count,
                               &remaining, &data) == Success &&
            data != nullptr && format == 32 && count == 1) {
            // Xlib returns format-32 data as an array of long, hence the read as unsigned long.
            value = *reinterpret_cast<unsigned long*>(data);
        }
        // The data is freed even when its format was rejected.
        if (data != nullptr) {
            XFree(data);
        }
        return value;
    }

    // Plays the part of an EWMH window manager that maintains
    // _NET_ACTIVE_WINDOW, without one running.
    void announceWindowManager()
    {
        // The EWMH check window must carry _NET_SUPPORTING_WM_CHECK pointing at itself, and the
        // root must point at it as well.
        checkWindow_ = XCreateSimpleWindow(display_, root_, -10, -10, 1, 1, 0, 0, 0);
        XChangeProperty(display_, checkWindow_, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&checkWindow_), 1);
        // Lists the two properties that the monitor may follow.
        const Atom supported[] = {atom("_NET_ACTIVE_WINDOW"), atom("_NET_CURRENT_DESKTOP")};
        XChangeProperty(display_, root_, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 2);
        XChangeProperty(display_, root_, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&checkWindow_), 1);
        XSync(display_, False);
    }

    void setActiveWindow(::Window window) const { setRootProperty("_NET_ACTIVE_WINDOW", XA_WINDOW, window); }
    void setCurrentDesktop(unsigned long desktop) const
    {
        setRootProperty("_NET_CURRENT_DESKTOP", XA_CARDINAL, desktop);
    }

private:
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    void setRootProperty(const char* name, Atom type, unsigned long value) const
    {
        // Xlib takes format-32 data as an array of long, even where long is 64 bits wide.
        const long item = static_cast<long>(value);
        XChangeProperty(display_, root_, atom(name), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&item), 1);
        XSync(display_, False);
    }

    // Client message to the root with the substructure masks, which is how a window manager
    // receives the request.
    void sendToRoot(::Window window, Atom type, std::initializer_list<long> data) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        int i = 0;
        for (const long item : data) {
            event.xclient.data.l[i++] = item;
        }
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
    }

    Display* display_;
    ::Window root_ = None;
    ::Window window_ = None;
    ::Window checkWindow_ = None;
};

// A private X server (with openbox where asked) holding another
// application's window and two windows of ours on a second GDK display.
struct OursBesideAnother {
    explicit OursBesideAnother(PrivateXServer::Options options = {})
        : server(std::move(options)),
          display(server.display()),
          other(server.display()),
          first(display.get(), "first"),
          second(display.get(), "second")
    {
    }

    // Declaration order is construction order: the server first, then our GDK display on it, the
    // other client, and our two windows.
    PrivateXServer server;
    OpenedDisplay display;
    OtherClient other;
    OurWindow first;
    OurWindow second;
};

TEST(ActivationMonitorTest, WithoutWindowManagerOnlyFocusLeavingAllOurWindowsResigns)
{
    OursBesideAnother scene;
    auto& [server, display, other, first, second] = scene;
    // Our windows are checked as viewable from another connection before the focus is moved to
    // them.
    ASSERT_TRUE(other.waitUntilViewable(first.xid()));
    ASSERT_TRUE(other.waitUntilViewable(second.xid()));
    // The monitor is made after our windows exist.
    const auto monitor = ActivationMonitor::forDisplay(display.get());
    int resigned = 0;
    monitor->signalApplicationDidResignActive().connect([&] { ++resigned; });

    other.focus(first.xid());
    ASSERT_TRUE(spinMainLoopUntil([&] { return first.isActive() && monitor->isApplicationActive(); }));

    // X tells the window losing the focus before the one gaining it.
    for (int round = 0; round < 3; ++round) {
        other.focus(second.xid());
        ASSERT_TRUE(spinMainLoopUntil([&] { return second.isActive(); }));
        other.focus(first.xid());
        ASSERT_TRUE(spinMainLoopUntil([&] { return first.isActive(); }));
    }
    // Waits 300 ms so that any late resignation would be counted.
    spinMainLoopFor(300ms);
    EXPECT_EQ(resigned, 0) << "focus moved between our own windows";
    EXPECT_TRUE(monitor->isApplicationActive());

    // Focus on another client's window is the first point at which the application resigns.
    other.focus(other.window());
    ASSERT_TRUE(spinMainLoopUntil([&] { return resigned > 0; }));
    EXPECT_FALSE(monitor->isApplicationActive());
    spinMainLoopFor(300ms);
    EXPECT_EQ(resigned, 1) << "one resignation per loss of the focus";

    other.focus(second.xid());
    ASSERT_TRUE(spinMainLoopUntil([&] { return monitor->isApplicationActive(); }));
    // Focus set to no window at all.
    other.focus(None);
    ASSERT_TRUE(spinMainLoopUntil([&] { return resigned == 2; })) << "focus on no window at all resigns too";
    EXPECT_FALSE(monitor->isApplicationActive());
}

TEST(ActivationMonitorTest, UnderOpenboxResignsWhenAnotherApplicationIsActivated)
{
    OursBesideAnother scene({.windowManager = true});
    auto& [server, display, other, first, second] = scene;
    const auto monitor = ActivationMonitor::forDisplay(display.get());
    int resigned = 0;
    monitor->signalApplicationDidResignActive().connect([&] { ++resigned; });
    // Builds a predicate that is true once the root's _NET_ACTIVE_WINDOW names the given window.
    const auto activeIs = [&](::Window window) {
        return [&other, window] { return other.rootCardinal("_NET_ACTIVE_WINDOW") == window; };
    };

    other.requestActivation(first.xid());
    // The window manager's answer is polled on the other connection; the monitor's state is then
    // awaited on the main loop.
    ASSERT_TRUE(TestSupport::pollUntil(activeIs(first.xid())));
    ASSERT_TRUE(spinMainLoopUntil([&] { return monitor->isApplicationActive(); }));

    for (int round = 0; round < 2; ++round) {
        other.requestActivation(second.xid());
        ASSERT_TRUE(TestSupport::pollUntil(activeIs(second.xid())));
        other.requestActivation(first.xid());
        ASSERT_TRUE(TestSupport::pollUntil(activeIs(first.xid())));
    }
    // Processes the pending events of our display before the counts are checked.
    display.processEvents();
    EXPECT_EQ(resigned, 0) << "activation moved between our own windows";
    EXPECT_TRUE(monitor->isApplicationActive());

    other.requestActivation(other.window());
    ASSERT_TRUE(TestSupport::pollUntil(activeIs(other.window())));
    display.processEvents();
    EXPECT_EQ(resigned, 1);
    EXPECT_FALSE(monitor->isApplicationActive());

    // Activating our window again makes the application active without counting a second
    // resignation.
    other.requestActivation(second.xid());
    ASSERT_TRUE(TestSupport::pollUntil(activeIs(second.xid())));
    display.processEvents();
    EXPECT_TRUE(monitor->isApplicationActive());
    EXPECT_EQ(resigned, 1);
}

// Every value the window manager may write, in turn, driven without one so
// that the values (None included) are exactly the test's.
TEST(ActivationMonitorTest, FollowsEachValueOfTheActiveWindowProperty)
{
    OursBesideAnother scene;
    auto& [server, display, other, first, second] = scene;
    // The window manager is announced and the active window written before the monitor is made, so
    // it reads the initial value.
    other.announceWindowManager();
    other.setActiveWindow(first.xid());
    display.processEvents();
    const auto monitor = ActivationMonitor::forDisplay(display.get());
    int resigned = 0;
    monitor->signalApplicationDidResignActive().connect([&] { ++resigned; });
    ASSERT_TRUE(monitor->isApplicationActive()) << "our window is the active one from the start";

    struct Step {
        const char* what;
        ::Window active;
        bool ours;
        int resignedSoFar;
    };
    // Resignations are counted only when activity is lost: to another window (1), to None after
    // ours (2), and to an unknown id (3); None after another application's window, or the same
    // window written again, adds nothing.
    const Step steps[] = {
        {"our other window", second.xid(), true, 0},
        {"another application's window", other.window(), false, 1},
        {"no window after another application's", None, false, 1},
        {"our window again", first.xid(), true, 1},
        {"no window after ours", None, false, 2},
        {"our window", second.xid(), true, 2},
        {"the same window written again", second.xid(), true, 2},
        {"an unknown window id", 0x7fffff, false, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        other.setActiveWindow(step.active);
        display.processEvents();
        EXPECT_EQ(monitor->isApplicationActive(), step.ours);
        EXPECT_EQ(resigned, step.resignedSoFar);
    }
}

TEST(ActivationMonitorTest, UnderOpenboxReportsOnlyRealDesktopChanges)
{
    // Openbox handles the desktop requests; the root's desktop starts at 0.
    PrivateXServer server({.windowManager = true});
    OpenedDisplay display(server.display());
    OtherClient other(server.display());
    const auto monitor = ActivationMonitor::forDisplay(display.get());
    int changes = 0;
    monitor->signalActiveDesktopDidChange().connect([&] { ++changes; });
    ASSERT_EQ(other.rootCardinal("_NET_CURRENT_DESKTOP"), 0ul);

    // Asks for the desktop, polls until the root property shows it, then processes our events;
    // returns whether the switch happened.
    const auto switchTo = [&](long desktop) {
        other.requestDesktop(desktop);
        const bool switched = TestSupport::pollUntil(
            [&] { return other.rootCardinal("_NET_CURRENT_DESKTOP") == static_cast<unsigned long>(desktop); });
        display.processEvents();
        return switched;
    };

    ASSERT_TRUE(switchTo(2));
    EXPECT_EQ(changes, 1);

    // Written directly on the root, bypassing openbox.
    other.setCurrentDesktop(2);  // rewritten, not changed
    display.processEvents();
    EXPECT_EQ(changes, 1);

    ASSERT_TRUE(switchTo(0));
    EXPECT_EQ(changes, 2);
}

}  // namespace
