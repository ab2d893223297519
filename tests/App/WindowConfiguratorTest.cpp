#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "App/WindowDockController.h"
#include "Features/ChatBrowser/ContentView.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "MainLoopSpin.h"

namespace {

TEST(WindowConfiguratorTest, HandsTheWindowToTheDockControllerOnceAndFrameless)
{
    auto& dock = WindowDockController::shared();
    EXPECT_TRUE(dock.toggleMainWindowFromDockIcon()) << "no main window yet: the caller opens one";

    WebViewController controller;
    Gtk::Window window;
    ContentView content(controller);
    window.add(content);

    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.get_mapped(); }))
        << "the configurator shows the window through the dock controller";
    EXPECT_EQ(dock.mainWindow(), &window);
    EXPECT_FALSE(window.get_decorated());
    EXPECT_GE(content.get_allocated_width(), ContentView::minimumChatWidth);
    EXPECT_GE(content.get_allocated_height(), ContentView::minimumChatHeight);

    // The configurator runs again when its view joins the window again; a
    // window already docked is left as the user has it.
    window.hide();
    window.remove();
    window.add(content);
    TestSupport::spinMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(window.get_visible());
    EXPECT_EQ(dock.mainWindow(), &window);
    EXPECT_FALSE(window.get_decorated());

    // A second launch brings the hidden window back.
    EXPECT_FALSE(dock.toggleMainWindowFromDockIcon());
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.get_mapped(); }));
}

TEST(WindowConfiguratorTest, TheCloseButtonNeverDestroysTheWindow)
{
    WebViewController controller;
    Gtk::Window window;
    ContentView content(controller);
    window.add(content);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.get_mapped(); }));

    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    gtk_main_do_event(event);
    gdk_event_free(event);

    EXPECT_FALSE(window.get_visible()) << "closing puts the window away";
    EXPECT_EQ(WindowDockController::shared().mainWindow(), &window) << "and keeps it for the next reopen";
}

}  // namespace
