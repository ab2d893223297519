// The real window path: the configurator inside the root view hands its GTK
// window to the shared dock controller, which docks it on the X display.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include "App/AppWiring.h"
#include "App/ContentView.h"
#include "App/WaylandSessionNotice.h"
#include "ClosedChatServices.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/Settings/SettingsSchema.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/Dock/WindowDockController.h"
#include "MainLoopSpin.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "Platform/WebContext.h"
#include "Platform/WebFileChooserRequest.h"
#include "Platform/WebView.h"
#include "TestHome.h"

namespace {

// What the root view needs besides the controller, kept in a private home;
// the chat pages point at a closed loopback port.
struct ContentViewParts {
    ContentViewParts()
        : preferences(home.configHome() / "quorvelai/quorvelai.conf"),
          webContext(home.dataHome() / "quorvelai/WebData", home.cacheHome() / "quorvelai/WebCache"),
          dropCache(home.cacheHome() / "quorvelai"),
          panelStore(preferences, Platform::Pasteboard::general(), dropCache)
    {
        for (const char* variable :
             {"QUORVELAI_CHAT_URL_GPT", "QUORVELAI_CHAT_URL_CLAUDE", "QUORVELAI_CHAT_URL_GEMINI"}) {
            g_setenv(variable, "http://127.0.0.1:9/", TRUE);
        }
    }

    std::unique_ptr<ContentView> makeView()
    {
        auto chat = TestSupport::closedChatServices(dropCache, panelStore);
        return std::make_unique<ContentView>(controller, webContext, std::move(chat),
                                             AppWiring::contentViewServices(preferences));
    }

    ~ContentViewParts() { controller.detachAll(); }

    TestSupport::TestHome home;
    Platform::Preferences preferences;
    Platform::WebContext webContext;
    ClipboardDropCacheService dropCache;
    ClipboardPanelStore panelStore;
    WebViewController controller;
};

struct X11Geometry {
    int x, y, width, height;
    bool operator==(const X11Geometry&) const = default;
};

X11Geometry geometryOf(Gtk::Window& window)
{
    int x = 0, y = 0;
    window.get_window()->get_origin(x, y);
    return {x, y, window.get_window()->get_width(), window.get_window()->get_height()};
}

TEST(WindowConfiguratorTest, DocksTheWindowOnceFramelessAtTheRightEdge)
{
    auto& dock = AppWiring::windowDockController();
    EXPECT_TRUE(dock.toggleMainWindowFromDockIcon()) << "no main window yet: the caller opens one";

    ContentViewParts parts;
    Gtk::Window window;
    auto view = parts.makeView();
    ContentView& content = *view;
    window.add(content);

    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.get_mapped(); }))
        << "the configurator shows the window through the dock controller";
    EXPECT_FALSE(window.get_decorated());
    // 45 % × 90 % of a 1440 × 900 screen, flush right, centred.
    const X11Geometry docked{792, 45, 648, 810};
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return geometryOf(window) == docked; }, std::chrono::seconds(3)))
        << geometryOf(window).x << "," << geometryOf(window).y << " " << geometryOf(window).width << "x"
        << geometryOf(window).height;

    // The configurator runs again when its view joins the window again; a
    // window already docked is left as it is.
    window.hide();
    window.remove();
    window.add(content);
    TestSupport::spinMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(window.get_visible());

    // A second launch brings the hidden window back.
    EXPECT_FALSE(dock.toggleMainWindowFromDockIcon());
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.get_mapped() && !dock.isRestoring(); }));
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return geometryOf(window) == docked; }));
}

TEST(WindowConfiguratorTest, TheCloseButtonCollapsesAndNeverDestroysTheWindow)
{
    ContentViewParts parts;
    Gtk::Window window;
    auto view = parts.makeView();
    ContentView& content = *view;
    window.add(content);
    auto& dock = AppWiring::windowDockController();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.get_mapped() && dock.hasMainWindow(); }));

    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    gtk_main_do_event(event);
    gdk_event_free(event);

    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return !window.get_visible(); })) << "slid out and hidden";
    EXPECT_TRUE(dock.isCollapsed());
    EXPECT_NE(dock.bottomHotZonePanel(), nullptr);
    EXPECT_TRUE(dock.hasMainWindow()) << "kept for the next restore";
}

// In a Wayland session the first launch's notice opens over the docked window,
// wherever the desktop would place a new window by itself (this bare X server
// at its origin), and its heading does not repeat its title.
TEST(WindowConfiguratorTest, TheWaylandNoticeOpensOverTheDockWithAHeadingOfItsOwn)
{
    ContentViewParts parts;
    Gtk::Window window;
    auto view = parts.makeView();
    window.add(*view);
    auto& dock = AppWiring::windowDockController();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.get_mapped() && !dock.isRestoring(); }));
    ASSERT_TRUE(
        TestSupport::spinMainLoopUntil([&] { return geometryOf(window).x + geometryOf(window).width == 1440; }));
    const X11Geometry docked = geometryOf(window);

    g_setenv("WAYLAND_DISPLAY", "wayland-quorvelai-test", TRUE);
    WaylandSessionNotice notice;
    notice.showIfNeeded(window, parts.preferences, dock);
    g_unsetenv("WAYLAND_DISPLAY");
    ASSERT_NE(notice.dialog(), nullptr);
    Gtk::MessageDialog& dialog = *notice.dialog();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return dialog.get_mapped(); }));
    TestSupport::spinMainLoopFor(std::chrono::milliseconds(200));
    const X11Geometry shown = geometryOf(dialog);
    EXPECT_GE(shown.x, docked.x) << shown.x << " against the dock at " << docked.x;
    EXPECT_LE(shown.x + shown.width, docked.x + docked.width);
    EXPECT_NEAR(shown.x + shown.width / 2.0, docked.x + docked.width / 2.0, 2) << "centred over the dock";
    EXPECT_NEAR(shown.y + shown.height / 2.0, docked.y + docked.height / 2.0, 2);
    // A desktop that places new windows by its own rules (KWin puts a dialog
    // at the left edge) keeps a position the program asks for as the user's.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(gdk_x11_display_get_xdisplay(dialog.get_display()->gobj()),
                                  gdk_x11_window_get_xid(dialog.get_window()->gobj()), &hints, &supplied));
    EXPECT_TRUE(hints.flags & USPosition) << "the position is only the program's guess";

    EXPECT_EQ(dialog.get_title(), WaylandSessionNotice::title);
    EXPECT_NE(dialog.property_text().get_value(), dialog.get_title()) << "the heading repeats the title";
    EXPECT_EQ(dialog.property_secondary_text().get_value(),
              WaylandSessionNotice::message(Settings::functionKeyPanelEnabled.get(parts.preferences)));
    dialog.response(Gtk::RESPONSE_OK);
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return !dialog.get_visible(); }));
}

}  // namespace
